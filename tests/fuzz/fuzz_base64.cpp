// Base64 as it arrives from outside: the HTTP Basic credential (standard
// alphabet) and cookie values (URL alphabet).
//
// Invariants: decoding what was encoded gives the input back; a text that
// decodes, encoded and decoded again, gives the same bytes (unused low bits
// of the last character may differ, as in other decoders); the standard form
// never yields more than three bytes for four characters; a failure names
// an offset.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/base64.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);

  const std::string url = platform::Base64UrlEncode(text);
  const std::optional<std::string> url_back = platform::Base64UrlDecode(url);
  FUZZ_CHECK(url_back && *url_back == text);
  if (const std::optional<std::string> decoded = platform::Base64UrlDecode(text)) {
    FUZZ_CHECK(platform::Base64UrlDecode(platform::Base64UrlEncode(*decoded)) == decoded);
  }

  std::string out;
  const platform::Status status = platform::Base64Decode(text, &out);
  if (status.ok()) {
    FUZZ_CHECK(out.size() <= text.size() / 4 * 3);
  } else {
    FUZZ_CHECK(status.message().find("at input byte ") != std::string::npos);
  }
  return 0;
}
