#pragma once
// Small text helpers shared across packages: case, splitting, joining,
// trimming and percent-encoding.
//
//   AsciiLower("Taro@Example.AC.jp")   -> "taro@example.ac.jp"
//   AsciiLower("ÄB")                   -> "Äb"   (bytes beyond ASCII unchanged)
//   Split("a,,b", ',')                 -> {"a", "", "b"}
//   Join({"a", "b"}, ", ")             -> "a, b"
//   Trim("  a b \t")                   -> "a b"
//   PercentEncode("a b/&")             -> "a%20b%2F%26"
//   PercentDecode("a+b%2Fc", true)     -> "a b/c"
//
// Pure functions; the views they return point into their argument.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// `text` with the ASCII letters A-Z turned into a-z; every other byte is
// kept. Addresses, list names and uids are compared this way.
std::string AsciiLower(std::string_view text);

// The pieces of `text` between every `separator`; an empty text gives one
// empty piece.
std::vector<std::string_view> Split(std::string_view text, char separator);

// The texts with `separator` between them.
std::string Join(const std::vector<std::string>& texts, std::string_view separator);

// `text` without the blanks (space, tab, CR, LF, FF, VT) at either end.
std::string_view Trim(std::string_view text);
// `text` without spaces and tabs at either end.
std::string_view TrimBlanks(std::string_view text);

// Every byte outside A-Z a-z 0-9 and the characters of `keep` as %XX
// (upper-case hex). The default `keep` is the unreserved set of URL query
// values that cookies and reverse routes use.
std::string PercentEncode(std::string_view text, std::string_view keep = "-_.!~*'()");
// The length of PercentEncode(text, keep), counted without making it.
size_t PercentEncodedSize(std::string_view text, std::string_view keep = "-_.!~*'()");

// %XX (either case) decoded; a "%" not followed by two hex digits is kept
// as it stands; "+" becomes a space when `plus_as_space`.
std::string PercentDecode(std::string_view text, bool plus_as_space);

}  // namespace platform
