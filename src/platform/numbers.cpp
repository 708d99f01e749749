/*
 * Reads a signed decimal integer with std::from_chars; Parse reports bad syntax apart from a value
 * beyond the 64-bit range, and the two public functions differ only in how they treat the latter.
 */
#include "platform/numbers.h"

#include <charconv>
#include <limits>

namespace platform {

namespace {

struct Parsed {
  bool syntax_ok = false;
  bool overflow = false;
  bool negative = false;
  int64_t value = 0;
};

Parsed Parse(std::string_view text) {
  Parsed p;
  // from_chars takes a "-" but no "+"; a sign alone or a doubled sign is no
  // number.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (text.empty() || text[0] < '0' || text[0] > '9') return p;
  }
  if (text.empty() || (text[0] == '-' && (text.size() == 1 || text[1] < '0' || text[1] > '9'))) return p;
  p.negative = text[0] == '-';
  const char* end = text.data() + text.size();
  // On result_out_of_range, from_chars still moves ptr past all the digits, so
  // "99999999999999999999" reaches syntax_ok with overflow set and its sign kept in negative.
  auto [ptr, ec] = std::from_chars(text.data(), end, p.value);
  if (ptr != end || ec == std::errc::invalid_argument) return p;
  p.syntax_ok = true;
  p.overflow = ec == std::errc::result_out_of_range;
  return p;
}

}  // namespace

std::optional<int64_t> ParseInt64(std::string_view text) {
  Parsed p = Parse(text);
  if (!p.syntax_ok || p.overflow) return std::nullopt;
  return p.value;
}

std::optional<int64_t> ParseInt64Saturating(std::string_view text) {
  Parsed p = Parse(text);
  if (!p.syntax_ok) return std::nullopt;
  if (p.overflow) {
    return p.negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return p.value;
}

}  // namespace platform
