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

}  // namespace platform
