#pragma once
// Settings and secrets shared by the engines' commands (engines/<engine>/).
//
// The commands of every engine read one INI file, named by the environment
// variable MAILWEB_ENGINES_CONF, one section per engine:
//
//   [mailman3]
//   url = http://127.0.0.1:8001/3.1
//   user = restadmin
//   password_file = /etc/mailweb/mailman3.pass
//
//   engines::Section s;
//   platform::Status st = engines::LoadSection("mailman3", &s);
//   if (!st.ok()) engines::Die(st.message());
//   std::string url = s.Get("url", "http://127.0.0.1:8001/3.1");
//   std::string password;
//   st = engines::ReadSecretFile(s.Get("password_file", ""), &password);
//
// Secrets never come from an argument or the environment: only from a file
// that neither the group nor others may read or write.
//
// Nothing here keeps state between calls; a command calls these once at start.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace engines {

// The keys of one section, values with surrounding double quotes removed.
struct Section {
  std::string name;
  std::map<std::string, std::string, std::less<>> values;

  std::optional<std::string> Find(std::string_view key) const;
  std::string Get(std::string_view key, std::string_view fallback) const;
  // The value read as a decimal integer; `fallback` when absent or not one.
  long long GetInt(std::string_view key, long long fallback) const;
};

// Reads section `name` of the file named by MAILWEB_ENGINES_CONF. An unset
// variable, an unreadable or unparsable file, or a file without the section
// is an error that says which.
platform::Status LoadSection(std::string_view name, Section* out);

// Reads the secret kept in the file at `path`: its content without one
// trailing line end. Refuses a path that is empty, not a regular file, or
// open to the group or others (mode & 077), naming the path and the reason.
platform::Status ReadSecretFile(const std::string& path, std::string* secret);

// Prints `reason` as the first (and only) line of standard error and exits
// with `status` (1 unless given): the reason that the site shows its users.
[[noreturn]] void Die(std::string_view reason, int status = 1);

}  // namespace engines
