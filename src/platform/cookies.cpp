#include "platform/cookies.h"

#include <sodium.h>

#include <stdexcept>

#include "platform/text.h"

namespace platform {

namespace {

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

std::map<std::string, std::string, std::less<>> ParseCookieHeader(std::string_view header) {
  std::map<std::string, std::string, std::less<>> cookies;
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view item = TrimBlanks(header.substr(0, end));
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
  if (value.empty()) out += "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
  if (options.secure) out += "; Secure";
  return out;
}

CookieSigner::CookieSigner(std::string key) : key_(std::move(key)) { InitSodium(); }

std::string CookieSigner::Mac(std::string_view payload) const {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key_.data()), key_.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  crypto_auth_hmacsha256_final(&state, mac);
  return Hex(mac, sizeof mac);
}

std::string CookieSigner::Sign(std::string_view payload) const {
  std::string out = Mac(payload);
  out += '-';
  out.append(payload);
  return out;
}

std::optional<std::string> CookieSigner::Verify(std::string_view value) const {
  size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view given = value.substr(0, dash);
  std::string_view payload = value.substr(dash + 1);
  std::string expected = Mac(payload);
  if (given.size() != expected.size() || sodium_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  return std::string(payload);
}

std::string RandomSecret() {
  InitSodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return Hex(bytes, sizeof bytes);
}

}  // namespace platform
