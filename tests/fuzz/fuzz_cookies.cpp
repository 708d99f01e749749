// What a browser sends back: the Cookie header, the packed pairs of the
// flash and session cookies, and the signed session value.
//
// Invariants: cookie names are non-empty and carry no blank at either end;
// pairs survive encoding and packing unchanged; a packed value holds only
// the URL alphabet; a value verifies exactly when it is the signature of its
// own payload, and a signed value always verifies to its payload; a value
// bound to a session id verifies for that id alone, and no kind of cookie
// verifies as another.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/cookies.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);

  for (const auto& [name, value] : platform::ParseCookieHeader(text)) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(name.front() != ' ' && name.back() != ' ');
    FUZZ_CHECK(name.find(';') == std::string::npos && value.find(';') == std::string::npos);
  }

  const platform::Pairs decoded = platform::DecodePairs(text);
  FUZZ_CHECK(platform::DecodePairs(platform::EncodePairs(decoded)) == decoded);
  const std::string packed = platform::PackPairs(decoded);
  FUZZ_CHECK(packed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
             std::string::npos);
  FUZZ_CHECK(platform::UnpackPairs(packed) == decoded);
  FUZZ_CHECK(platform::PacksWithin(decoded, packed.size()));
  FUZZ_CHECK(packed.empty() || !platform::PacksWithin(decoded, packed.size() - 1));

  const platform::Pairs unpacked = platform::UnpackPairs(text);
  FUZZ_CHECK(platform::UnpackPairs(platform::PackPairs(unpacked)) == unpacked);

  const platform::CookieSigner signer("fuzz-secret-0123456789abcdef0123456789");
  const std::optional<std::string> payload = signer.Verify(text);
  if (payload) FUZZ_CHECK(signer.Sign(*payload) == text);
  const std::string signed_value = signer.Sign(text);
  const std::optional<std::string> back = signer.Verify(signed_value);
  FUZZ_CHECK(back && *back == text);
  const platform::CookieSigner other("another-secret-0123456789abcdef012345");
  FUZZ_CHECK(!other.Verify(signed_value));

  // The input's first half as the session id, the rest as the payload.
  const std::string_view id = text.substr(0, text.size() / 2);
  const std::string_view rest = text.substr(text.size() / 2);
  const platform::CookieSigner flash("fuzz-secret-0123456789abcdef0123456789", "flash");
  const std::string bound = flash.Sign(rest, id);
  const std::optional<std::string> bound_back = flash.Verify(bound, id);
  FUZZ_CHECK(bound_back && *bound_back == rest);
  FUZZ_CHECK(!flash.Verify(bound, std::string(id) + "x"));
  FUZZ_CHECK(!flash.Verify(bound));
  FUZZ_CHECK(!signer.Verify(bound));
  FUZZ_CHECK(!flash.Verify(signer.Sign(rest), id));
  return 0;
}
