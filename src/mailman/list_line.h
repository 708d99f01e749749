#pragma once
// The wire format of mm-lists output (used by the adapter in mailman.h).
//
// A list line holds at least eleven tab-separated fields: name, domain,
// display name, description, owners, posters, post size limit, who may post,
// reply-to policy, created by, created (only its first word is kept). Owners
// and posters are addresses separated by "," (pieces are not trimmed).
// A member line is an address and, after a tab, a name.
//
// Pure functions apart from one configuration lookup; thread-safe.

#include <string_view>

#include "models/mlist.h"
#include "platform/config.h"
#include "platform/status.h"

namespace mailman {

// Fills `*out` from a list line. A size limit that is not a number above 0
// becomes mlist.post_size_limit, or 10 when the key is absent. A line with
// fewer than eleven fields is a failure ("malformed list line: ...") and
// leaves `*out` untouched; fields after the eleventh are ignored.
platform::Status parseListLine(const platform::Config& config, std::string_view line, models::MList* out);

// A member line: the address, and the name after the first tab (fields after
// a second tab are ignored); no tab gives an empty name.
models::MMember parseMemberLine(std::string_view line);

}  // namespace mailman
