/*
 * Parses addresses into one 16-byte form, with IPv4 mapped into IPv6, and CIDR entries into a base
 * and a prefix counted in that form, so one byte-wise comparison serves both families.
 * ClientAddress and ClientScheme believe forwarded headers only when the peer lies inside the
 * trusted-proxy list, which is read from the configuration and split at commas on each call.
 */
#include "platform/client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace platform {

namespace {

using Bytes = std::array<uint8_t, 16>;

// The non-empty comma-separated entries of `text`, blanks trimmed.
std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::string_view part : Split(text, ',')) {
    part = TrimBlanks(part);
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// An address as 16 bytes, IPv4 as IPv4-mapped IPv6, so that "192.0.2.1"
// and "::ffff:192.0.2.1" are one client.
std::optional<Bytes> ParseAddress(std::string_view text) {
  const std::string s(text);
  Bytes out{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

struct Net {
  Bytes base{};
  int prefix = 128;
};

std::optional<Net> ParseNet(std::string_view text) {
  size_t slash = text.find('/');
  auto base = ParseAddress(text.substr(0, slash));
  if (!base) return std::nullopt;
  // The family comes from the text: an address without a colon is IPv4, so its prefix may be at
  // most 32.
  const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  Net net{*base, 128};
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    int bits = 0;
    for (char ch : digits) {
      if (ch < '0' || ch > '9') return std::nullopt;
      bits = bits * 10 + (ch - '0');
    }
    if (bits > (v4 ? 32 : 128)) return std::nullopt;
    net.prefix = v4 ? bits + 96 : bits;
  }
  return net;
}

bool Contains(const Net& net, const Bytes& address) {
  for (int i = 0; i < 16; ++i) {
    // The number of prefix bits that fall in byte i, from 0 to 8; prefix 120 gives 8 for bytes 0
    // to 14 and 0 for byte 15.
    const int bits = std::clamp(net.prefix - i * 8, 0, 8);
    // Shifting 0xff00 right leaves that many top bits in the low byte: 3 gives 0xe0 and 0 gives
    // 0x00, so bytes past the prefix always compare equal.
    const uint8_t mask = static_cast<uint8_t>(0xff00 >> bits);
    if ((net.base[i] & mask) != (address[i] & mask)) return false;
  }
  return true;
}

}  // namespace

std::string AddressGroup(std::string_view address) {
  const std::string_view trimmed = TrimBlanks(address);
  auto parsed = ParseAddress(trimmed);
  if (!parsed) return std::string(address);
  char text[INET6_ADDRSTRLEN] = {};
  const Bytes& b = *parsed;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b.data(), kMapped, sizeof kMapped) == 0) {
    inet_ntop(AF_INET, b.data() + 12, text, sizeof text);
    return text;
  }
  in6_addr prefix{};
  // Only the first 8 bytes are copied and the rest stay zero, so 2001:db8:1:2::5 prints as
  // 2001:db8:1:2:: before "/64" is appended.
  std::memcpy(&prefix, b.data(), 8);
  inet_ntop(AF_INET6, &prefix, text, sizeof text);
  return std::string(text) + "/64";
}

bool InNets(std::string_view address, std::string_view nets) {
  auto parsed = ParseAddress(TrimBlanks(address));
  if (!parsed) return false;
  for (std::string_view entry : SplitCommas(nets)) {
    if (auto net = ParseNet(entry); net && Contains(*net, *parsed)) return true;
  }
  return false;
}

bool FromTrustedProxy(const Request& request, const Config& config) {
  const std::string nets = config.StringOr("http.trusted_proxies", "");
  // An empty list trusts no peer and is not parsed at all.
  return !nets.empty() && InNets(request.remote_addr, nets);
}

std::string ClientAddress(const Request& request, const Config& config) {
  if (!FromTrustedProxy(request, config)) return request.remote_addr;
  const std::string nets = config.StringOr("http.trusted_proxies", "");
  std::vector<std::string_view> entries;
  for (const auto& [name, value] : request.headers) {
    if (AsciiLower(name) != "x-forwarded-for") continue;
    for (std::string_view entry : SplitCommas(value)) entries.push_back(entry);
  }
  if (entries.empty()) return request.remote_addr;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!InNets(*it, nets)) return std::string(*it);
  }
  // Every entry was trusted, so the leftmost, the farthest hop named, is taken.
  return std::string(entries.front());
}

std::string ClientScheme(const Request& request, const Config& config) {
  if (!FromTrustedProxy(request, config)) return "http";
  // The nearest proxy's word: the last entry of the last header.
  std::string_view last;
  for (const auto& [name, value] : request.headers) {
    if (AsciiLower(name) != "x-forwarded-proto") continue;
    // Each entry overwrites the one before, so only the very last survives; with no such header it
    // stays empty and the answer is "http".
    for (std::string_view entry : SplitCommas(value)) last = entry;
  }
  return AsciiLower(last) == "https" ? "https" : "http";
}

Status CheckNets(const Config& config, const std::string& key, const std::string& fallback) {
  const std::string nets = config.StringOr(key, fallback);
  for (std::string_view entry : SplitCommas(nets)) {
    if (!ParseNet(entry)) return Status::Error(key + ": not an address or CIDR block: " + std::string(entry));
  }
  return Status::OK();
}

Status CheckTrustedProxies(const Config& config) { return CheckNets(config, "http.trusted_proxies"); }

}  // namespace platform
