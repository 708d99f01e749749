#include "platform/numbers.h"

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
  size_t i = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    p.negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return p;
  // Accumulate towards the sign so that INT64_MIN is reachable.
  int64_t v = 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return p;
    int digit = c - '0';
    if (p.overflow) continue;
    if (p.negative) {
      if (v < (kMin + digit) / 10) {
        p.overflow = true;
        continue;
      }
      v = v * 10 - digit;
    } else {
      if (v > (kMax - digit) / 10) {
        p.overflow = true;
        continue;
      }
      v = v * 10 + digit;
    }
  }
  p.syntax_ok = true;
  p.value = v;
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
