#pragma once
// What one change made through the site changed, as the change history
// keeps it: members added and removed, and settings with their old and new
// values.
//
// Written as text, one entry a line, fields separated by tabs:
//
//   +<TAB>new@x.jp<TAB>New Member        a member added (with the name given)
//   -<TAB>old@x.jp<TAB>Old Member        a member removed (with their name)
//   =<TAB>owners<TAB>a@x.jp<TAB>b@x.jp   a setting: its key, old value, new value
//
// Inside a field a backslash is written "\\", a tab "\t", a line feed "\n"
// and a carriage return "\r", so any text (a name with a tab) comes back
// exactly. Pure functions; thread-safe.

#include <string>
#include <string_view>
#include <vector>

#include "models/mlist.h"

namespace models {

struct SettingChange {
  std::string key;     // "owners", "posters", "post_from", ... (see the controllers' labels)
  std::string before;  // empty: none, or not known
  std::string after;
};

struct ChangeDetail {
  std::vector<MMember> added;
  std::vector<MMember> removed;
  std::vector<SettingChange> settings;
};

// The text of `detail`: added members, then removed ones, then settings,
// each in its order.
std::string EncodeChangeDetail(const ChangeDetail& detail);

// Reads a text that EncodeChangeDetail wrote. A line that is not one of the
// three forms (unknown mark, wrong number of fields, a backslash before
// anything but "\\", "t", "n", "r", or at the end) is skipped, and the answer
// is then false; the lines that could be read are in `out` either way.
bool DecodeChangeDetail(std::string_view text, ChangeDetail* out);

}  // namespace models
