// Which requests count as coming from another origin.
#include "platform/origin_check.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(OriginCheckTest, UnsafeMethodsAreThoseThatMayChangeState) {
  // Method names compare without regard to case, so "post" is unsafe too.
  for (const char* m : {"POST", "PUT", "PATCH", "DELETE", "post"}) EXPECT_TRUE(IsUnsafeMethod(m)) << m;
  for (const char* m : {"GET", "HEAD", "OPTIONS", "TRACE"}) EXPECT_FALSE(IsUnsafeMethod(m)) << m;
}

// NormalizeOrigin lowercases the host and drops the scheme's default port and a trailing slash;
// "null", a value without scheme, one with user info or one with a path give "", which matches no
// origin.
TEST(OriginCheckTest, OriginsAreComparedInTheirNormalForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://Mail.Example.ac.jp", "http://mail.example.ac.jp"},
      {"http://mail.example.ac.jp:80", "http://mail.example.ac.jp"},
      {"https://mail.example.ac.jp:443/", "https://mail.example.ac.jp"},
      {"https://mail.example.ac.jp:8443", "https://mail.example.ac.jp:8443"},
      {"http://[::1]:80", "http://[::1]"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"null", ""},
      {"mail.example.ac.jp", ""},
      {"http://user@evil.example", ""},
      {"http://a.example/path", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeOrigin(c.in), c.out) << c.in;
  // OwnOrigin joins scheme and host as given, port included.
  EXPECT_EQ(OwnOrigin("http", "127.0.0.1:9000"), "http://127.0.0.1:9000");
}

// Sec-Fetch-Site decides whenever it is present, even against a foreign Origin; otherwise Origin
// is normalised and compared with the own origin and the trusted list. A request with neither
// header is not cross-origin.
TEST(OriginCheckTest, FetchMetadataFirstThenOrigin) {
  const std::string own = "http://mail.example.ac.jp";
  const std::vector<std::string> trusted = {"https://mail.example.ac.jp"};
  struct Case {
    const char* site;
    const char* origin;
    bool cross;
  } cases[] = {
      {"same-origin", "", false},
      {"none", "", false},                                // typed or bookmarked
      {"same-site", "", true},                            // another port or subdomain
      {"cross-site", "", true},
      {"same-origin", "https://evil.example", false},     // the browser's own word wins
      {"", "http://mail.example.ac.jp", false},
      {"", "http://MAIL.example.ac.jp:80", false},
      {"", "https://mail.example.ac.jp", false},          // trusted: the public origin behind a proxy
      {"", "http://mail.example.ac.jp:8080", true},
      {"", "https://evil.example", true},
      {"", "null", true},
      {"", "", false},                                    // not a browser
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCrossOrigin(c.site, c.origin, own, trusted), c.cross) << c.site << " / " << c.origin;
  }
}

}  // namespace
}  // namespace platform
