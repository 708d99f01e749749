#pragma once
// Ordered name/value pairs and their text forms, as cookies carry them.
//
// A cookie value holds pairs URL-encoded as "k1=v1&k2=v2" and then
// base64url-encoded (PackPairs), so that no escaping or unescaping of header
// values on the way can change it.
//
//   EncodePairs({{"a", "1 2"}})  -> "a=1%202"
//   UnpackPairs(PackPairs(p))    -> p

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace platform {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs <-> "k1=v1&k2=v2" with every byte outside [A-Za-z0-9-_.!~*'()]
// percent-encoded. Decoding skips pieces without "=".
std::string EncodePairs(const Pairs& pairs);
Pairs DecodePairs(std::string_view text);

// The cookie form of pairs: base64url of EncodePairs. Unpacking a value that
// is not such a text gives no pairs.
std::string PackPairs(const Pairs& pairs);
Pairs UnpackPairs(std::string_view value);

// Whether PackPairs of `pairs` (a Pairs, or a map of texts) would be at most
// `limit` bytes long; counted without making it, and given up as soon as
// the count passes the limit, so that a megabyte of typing costs no copy.
template <typename PairRange>
bool PacksWithin(const PairRange& pairs, size_t limit) {
  // base64url without padding: 4 characters for 3 bytes, and 2 or 3 for
  // the last 1 or 2; so the encoded text may be at most 3/4 of the limit.
  const size_t encoded_limit = limit / 4 * 3 + (limit % 4 == 3 ? 2 : limit % 4 == 2 ? 1 : 0);
  size_t n = 0;
  bool first = true;
  for (const auto& [k, v] : pairs) {
    n += (first ? 0 : 1) + PercentEncodedSize(k) + 1;
    first = false;
    if (n > encoded_limit) return false;
    n += PercentEncodedSize(v);
    if (n > encoded_limit) return false;
  }
  return true;
}

}  // namespace platform
