#pragma once
// Small text helpers shared across packages.
//
//   AsciiLower("Taro@Example.AC.jp") -> "taro@example.ac.jp"
//   AsciiLower("ÄB")                 -> "Äb"   (bytes beyond ASCII unchanged)

#include <string>
#include <string_view>

namespace platform {

// `text` with the ASCII letters A-Z turned into a-z; every other byte is
// kept. Addresses, list names and uids are compared this way.
std::string AsciiLower(std::string_view text);

}  // namespace platform
