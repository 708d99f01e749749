#pragma once
// Cookies: reading the Cookie header, writing Set-Cookie headers, the text
// form of the session, flash and kept-errors cookies, and the signature that
// keeps the session cookie from being altered by the browser.
//
// Cookie values hold packed pairs (pairs.h). The session cookie is
// "<hex HMAC-SHA256 of the packed pairs>-<packed pairs>", signed with
// app.secret.
//
//   CookieSigner signer("secret");
//   std::string v = signer.Sign(PackPairs({{"auth_id", "taro"}}));
//   UnpackPairs(*signer.Verify(v)) -> {{"auth_id", "taro"}}
//   signer.Verify("x" + v)         -> nullopt (tampered or signed with another key)

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pairs.h"

namespace platform {

// name -> value of every cookie in a Cookie header ("a=1; b=2"); the first
// of two cookies with one name wins.
std::map<std::string, std::string, std::less<>> ParseCookieHeader(std::string_view header);

struct CookieOptions {
  bool secure = false;  // add the Secure attribute
};

// A Set-Cookie value with Path=/, HttpOnly and SameSite=Lax. An empty
// `value` deletes the cookie (Max-Age=0 and an Expires in the past).
std::string SetCookieValue(std::string_view name, std::string_view value, const CookieOptions& options);

// Signs and checks session cookie values with HMAC-SHA256 under one key.
// Immutable after construction; safe to share between threads.
class CookieSigner {
 public:
  explicit CookieSigner(std::string key);
  // "<signature>-<payload>".
  std::string Sign(std::string_view payload) const;
  // The payload when `value` carries a valid signature for it (compared in
  // constant time), nullopt otherwise.
  std::optional<std::string> Verify(std::string_view value) const;

 private:
  std::string Mac(std::string_view payload) const;
  std::string key_;
};

// A fresh random key (hex of 32 random bytes) for when no secret is set.
std::string RandomSecret();

}  // namespace platform
