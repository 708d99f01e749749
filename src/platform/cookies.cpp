#include "platform/cookies.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "platform/base64.h"

namespace platform {

namespace {

std::string Hex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 15];
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::map<std::string, std::string, std::less<>> ParseCookieHeader(std::string_view header) {
  std::map<std::string, std::string, std::less<>> cookies;
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view item = Trim(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view value = item.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    cookies.emplace(std::string(Trim(item.substr(0, eq))), std::string(value));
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

std::string EncodePairs(const Pairs& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += httplib::detail::encode_query_param(k);
    out += '=';
    out += httplib::detail::encode_query_param(v);
  }
  return out;
}

Pairs DecodePairs(std::string_view text) {
  Pairs pairs;
  while (!text.empty()) {
    size_t end = text.find('&');
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    pairs.emplace_back(httplib::detail::decode_url(std::string(item.substr(0, eq)), false),
                       httplib::detail::decode_url(std::string(item.substr(eq + 1)), false));
  }
  return pairs;
}

std::string PackPairs(const Pairs& pairs) { return Base64UrlEncode(EncodePairs(pairs)); }

Pairs UnpackPairs(std::string_view value) {
  auto text = Base64UrlDecode(value);
  return text ? DecodePairs(*text) : Pairs();
}

CookieSigner::CookieSigner(std::string key) : key_(std::move(key)) {}

std::string CookieSigner::Mac(std::string_view payload) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &len);
  return Hex(mac, len);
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
  if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  return std::string(payload);
}

std::string RandomSecret() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the session secret");
  return Hex(bytes, sizeof bytes);
}

}  // namespace platform
