#pragma once
// The site policy files: small text files under ./etc/ (relative to the
// process's working directory) through which the site steers the list rules
// without a new program version.
//
//   ./etc/ml-admin.list          user identifiers allowed to use barred names
//   ./etc/ml-name-black.list     texts that must not occur in a list name
//   ./etc/ml-limit-members.list  "name=number": a list's member limit
//
// Line format, the same for all three: lines end with a line feed (a
// carriage return right before it is dropped; the last line needs none).
// Lines are taken in pieces of at most 64 bytes, so a longer line counts as
// several lines. Empty pieces and pieces beginning with "#" are skipped.
// Nothing is trimmed. Comparisons ignore ASCII case. The first match decides.
//
// Every call opens, reads and closes the file anew, so an edited file takes
// effect at once; nothing is cached and every function is thread-safe. A
// missing file counts as empty and is not logged. A file that cannot be
// opened for another reason, or fails while being read, is logged at error
// level and counts as holding no (further) match.

#include <cstdint>
#include <string>
#include <string_view>

namespace models {

inline constexpr const char* kAdminListFile = "./etc/ml-admin.list";
inline constexpr const char* kNameBlackListFile = "./etc/ml-name-black.list";
inline constexpr const char* kLimitMembersFile = "./etc/ml-limit-members.list";

// The number of the first "name=number" line of `fname` whose name equals
// `key` (ignoring case), else `limit_default`. The number is the text after
// the first "=", a signed decimal integer; anything else gives 0, and a
// number beyond 64 bits gives the nearest end of the range. A line without
// "=" names no list and is passed over.
int64_t LimitInFile(const std::string& fname, std::string_view key, int64_t limit_default);

// Whether a line of `fname` matches `key` (ignoring case): a line equal to
// the key, or with `substring` a line that occurs inside the key.
bool IsListedInFile(std::string_view key, const std::string& fname, bool substring);

// Whether `uid` is a line of ./etc/ml-admin.list.
bool IsUserInAdmin(std::string_view uid);

// Whether a line of ./etc/ml-name-black.list occurs inside `name`.
bool IsNameInBlacklist(std::string_view name);

}  // namespace models
