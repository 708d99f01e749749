#pragma once
// Decimal integer reading shared by configuration, binding and parsers.
//
// All accept exactly an optional "+" or "-" followed by one or more ASCII
// digits: no blanks, no other prefix, nothing after.
//
//   ParseInt64("42")    -> 42        ParseInt64(" 42")  -> nullopt
//   ParseInt64("+7")    -> 7         ParseInt64("4x")   -> nullopt
//   ParseInt64("99999999999999999999")            -> nullopt (out of range)
//   ParseInt64Saturating("99999999999999999999")  -> INT64_MAX
//   ParseInt64Saturating("-99999999999999999999") -> INT64_MIN

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The value, or nullopt when `text` is not a decimal integer in range.
std::optional<int64_t> ParseInt64(std::string_view text);

// Like ParseInt64, but a number beyond the 64-bit range gives the nearest
// end of the range instead of nullopt.
std::optional<int64_t> ParseInt64Saturating(std::string_view text);

}  // namespace platform
