#pragma once
// A copy written by cut-mail-text, read back with GMime for the tests:
// its header fields decoded, its text decoded from base64.

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct ParsedCopy {
  bool parsed = false;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value decoded to UTF-8, in order
  std::string from_name, from_addr;                          // the first From mailbox
  std::string content_type;                                  // "text/plain; charset=UTF-8" as GMime rewrites it
  std::string text;                                          // the body, decoded
  std::string raw_head;                                      // the header block as written

  // Every value of the field `name` (case-insensitive).
  std::vector<std::string> All(std::string_view name) const;
  // The first value of `name`, "" when absent.
  std::string Get(std::string_view name) const;
};

ParsedCopy ParseCopy(const std::string& copy);

// `utf8` in `charset` (iconv name), for building test messages.
std::string Encode(std::string_view utf8, const char* charset);
std::string Base64(std::string_view bytes);

}  // namespace testsupport
