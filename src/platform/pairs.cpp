/*
 * Converts pairs to "k=v&k=v" text and back, and wraps that text in base64url for cookies.
 */
#include "platform/pairs.h"

#include "platform/base64.h"
#include "platform/text.h"

namespace platform {

std::string EncodePairs(const Pairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += PercentEncode(k);
    out += '=';
    out += PercentEncode(v);
  }
  return out;
}

Pairs DecodePairs(std::string_view text) {
  Pairs pairs;
  if (text.empty()) return pairs;
  for (std::string_view item : Split(text, '&')) {
    size_t eq = item.find('=');
    // Only the first "=" splits, so "a=b=c" gives ("a", "b=c"); a piece without one, such as
    // "flag", is dropped.
    if (eq == std::string_view::npos) continue;
    pairs.emplace_back(PercentDecode(item.substr(0, eq), false), PercentDecode(item.substr(eq + 1), false));
  }
  return pairs;
}

std::string PackPairs(const Pairs& pairs) { return Base64UrlEncode(EncodePairs(pairs)); }

Pairs UnpackPairs(std::string_view value) {
  auto text = Base64UrlDecode(value);
  return text ? DecodePairs(*text) : Pairs();
}

}  // namespace platform
