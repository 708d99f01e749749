/*
 * Reads Cookie headers into a name-to-value map, builds Set-Cookie values, and signs and checks
 * cookie values with HMAC-SHA256 through libsodium. A CookieSigner holds one key, which the
 * constructor may replace with an HMAC of a purpose label. Sign and Verify both compute the tag
 * through Mac, so a value verifies only under the same key and the same optional context.
 */
#include "platform/cookies.h"

#include <sodium.h>

#include <stdexcept>

#include "platform/text.h"

namespace platform {

namespace {

// sodium_bin2hex writes a terminating NUL, hence the extra byte that pop_back drops; 32 input
// bytes give 64 hex digits.
std::string Hex(const unsigned char* data, size_t n) {
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, n);
  out.pop_back();
  return out;
}

void InitSodium() {
  // Idempotent and thread-safe; fails only when the system has no source
  // of randomness.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

}  // namespace

// Splits at each ';', trims the item, skips items with no '=' or an empty name, and strips one
// pair of surrounding quotes; emplace keeps the first value per name, so "a=1; junk; b=\"x\"; a=2"
// gives a=1 and b=x.
std::map<std::string, std::string, std::less<>> ParseCookieHeader(std::string_view header) {
  std::map<std::string, std::string, std::less<>> cookies;
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view item = TrimBlanks(header.substr(0, end));
    // Without a further ';' this item is the last, so the rest becomes empty and the loop ends.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view value = item.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    cookies.emplace(std::string(TrimBlanks(item.substr(0, eq))), std::string(value));
  }
  return cookies;
}

std::string SetCookieValue(std::string_view name, std::string_view value, const CookieOptions& options) {
  std::string out;
  out.reserve(name.size() + value.size() + 64);
  out.append(name).append("=").append(value).append("; Path=/; HttpOnly; SameSite=Lax");
  // Max-Age for browsers, Expires for clients that know only that.
  if (value.empty()) {
    out += "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
  } else if (options.max_age > 0) {
    out += "; Max-Age=" + std::to_string(options.max_age);
  }
  if (options.secure) out += "; Secure";
  return out;
}

// With a purpose, key_ is overwritten by the 32-byte HMAC of the label under the given key, so
// signers built with different purposes never share a key; the temporary copy is wiped afterwards.
CookieSigner::CookieSigner(std::string key, std::string_view purpose) : key_(std::move(key)) {
  InitSodium();
  if (purpose.empty()) return;
  const std::string label = "mailweb cookie: " + std::string(purpose);
  unsigned char derived[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key_.data()), key_.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(label.data()), label.size());
  crypto_auth_hmacsha256_final(&state, derived);
  key_.assign(reinterpret_cast<const char*>(derived), sizeof derived);
  sodium_memzero(derived, sizeof derived);
}

std::string CookieSigner::Mac(std::string_view payload, std::optional<std::string_view> context) const {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key_.data()), key_.size());
  if (context) {
    // The context's length first: no context and payload pair can be read
    // as another.
    const std::string length = std::to_string(context->size()) + ":";
    // E.g. context "ab" feeds "2:ab" before the payload; with no context nothing is fed, which
    // differs from an empty context's "0:".
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(length.data()), length.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(context->data()), context->size());
  }
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  crypto_auth_hmacsha256_final(&state, mac);
  // Always 64 hex digits, the length Verify compares against.
  return Hex(mac, sizeof mac);
}

std::string CookieSigner::Sign(std::string_view payload, std::optional<std::string_view> context) const {
  std::string out = Mac(payload, context);
  out += '-';
  out.append(payload);
  return out;
}

std::optional<std::string> CookieSigner::Verify(std::string_view value, std::optional<std::string_view> context) const {
  // Hex digits contain no '-', so the first dash ends the signature; the payload may itself
  // contain dashes.
  size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view given = value.substr(0, dash);
  std::string_view payload = value.substr(dash + 1);
  std::string expected = Mac(payload, context);
  // Lengths are checked first because sodium_memcmp compares a fixed number of bytes.
  if (given.size() != expected.size() || sodium_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  return std::string(payload);
}

// 32 random bytes, returned as 64 lower-case hex digits.
std::string RandomSecret() {
  InitSodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return Hex(bytes, sizeof bytes);
}

}  // namespace platform
