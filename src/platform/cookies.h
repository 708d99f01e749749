#pragma once
// Cookies: reading the Cookie header, writing Set-Cookie headers, the text
// form of the session, flash, kept-errors and device cookies, and the
// signatures that keep the browser (or anybody who can plant a cookie)
// from making them up.
//
// Cookie values hold packed pairs (pairs.h), signed:
// "<hex HMAC-SHA256>-<packed pairs>". The session cookie is signed with
// app.secret itself. Every other kind is signed with a key of its own,
// derived from app.secret and the kind's name, so that no cookie passes for
// another kind (a flash value the user typed can never be read as a
// session). The flash and kept-errors cookies are also bound to the
// session id the browser holds, so that one planted from another browser
// is not believed.
//
//   CookieSigner signer("secret");
//   std::string v = signer.Sign(PackPairs({{"auth_id", "taro"}}));
//   UnpackPairs(*signer.Verify(v)) -> {{"auth_id", "taro"}}
//   signer.Verify("x" + v)         -> nullopt (tampered or signed with another key)
//
//   CookieSigner flash("secret", "flash");
//   std::string f = flash.Sign(PackPairs({{"error", "..."}}), session_id);
//   flash.Verify(f, session_id)    -> the packed pairs
//   flash.Verify(f, other_id)      -> nullopt

#include <cstdint>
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
  int64_t max_age = 0;  // seconds the browser keeps it; 0: until it closes
};

// A Set-Cookie value with Path=/, HttpOnly and SameSite=Lax. An empty
// `value` deletes the cookie (Max-Age=0 and an Expires in the past).
std::string SetCookieValue(std::string_view name, std::string_view value, const CookieOptions& options);

// Signs and checks cookie values with HMAC-SHA256 under one key.
// Immutable after construction; safe to share between threads.
class CookieSigner {
 public:
  // Signs with `key` itself when `purpose` is empty, else with the key
  // HMAC-SHA256(key, "mailweb cookie: " + purpose).
  explicit CookieSigner(std::string key, std::string_view purpose = {});
  // "<signature>-<payload>". With a `context`, the signature also covers it
  // (it is not part of the value): Verify then needs the same context.
  std::string Sign(std::string_view payload, std::optional<std::string_view> context = std::nullopt) const;
  // The payload when `value` carries a valid signature for it (and
  // `context`), compared in constant time; nullopt otherwise.
  std::optional<std::string> Verify(std::string_view value,
                                    std::optional<std::string_view> context = std::nullopt) const;

 private:
  std::string Mac(std::string_view payload, std::optional<std::string_view> context) const;
  std::string key_;
};

// The bytes a signature adds to a value: 64 hex digits and "-".
inline constexpr size_t kSignatureBytes = 65;

// A fresh random key (hex of 32 random bytes) for when no secret is set.
std::string RandomSecret();

}  // namespace platform
