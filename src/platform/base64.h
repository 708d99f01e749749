#pragma once
// Base64 in the two alphabets of RFC 4648.
//
//   Base64UrlEncode("\xff\xfe") -> "__4"        (URL alphabet, no padding)
//   Base64UrlDecode("__4")      -> "\xff\xfe"
//   Base64Decode("dGFybzpwdw==", &out) -> OK, out == "taro:pw"
//   Base64Decode("dGFybzpwdw", &out)   -> "illegal base64 data at input byte 8"
//
// The URL form keeps cookie values free of the characters that HTTP
// libraries escape or unescape ("%", "+", "/", "="). Both go through
// libsodium, which also refuses encodings whose unused trailing bits are not
// zero (no encoder makes them).

#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

std::string Base64UrlEncode(std::string_view data);
// nullopt when `text` is not unpadded URL-alphabet base64.
std::optional<std::string> Base64UrlDecode(std::string_view text);

// Standard alphabet with the padding the standard requires; carriage returns
// and line feeds are skipped. A failure names the offset of the first byte
// that cannot be right.
Status Base64Decode(std::string_view text, std::string* out);

}  // namespace platform
