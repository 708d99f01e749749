/*
 * Builds and compares origins for refusing cross-site requests: NormalizeOrigin brings the Origin
 * header and configured origins to one form, OwnOrigin builds the request's own from scheme and
 * Host, and IsCrossOrigin prefers Sec-Fetch-Site over Origin.
 */
#include "platform/origin_check.h"

#include "platform/text.h"

namespace platform {

namespace {

std::string_view DefaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return {};
}

}  // namespace

bool IsUnsafeMethod(std::string_view method) {
  return !(method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE");
}

std::string NormalizeOrigin(std::string_view origin) {
  std::string text = AsciiLower(origin);
  size_t sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return {};
  std::string scheme = text.substr(0, sep);
  std::string rest = text.substr(sep + 3);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.empty() || rest.find_first_of("/?#@ ") != std::string::npos) return {};
  // Strip ":port" when it is the scheme's default; IPv6 hosts keep their brackets.
  size_t colon = rest.rfind(':');
  size_t bracket = rest.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    if (rest.substr(colon + 1) == DefaultPort(scheme)) rest.erase(colon);
  }
  return scheme + "://" + rest;
}

std::string OwnOrigin(std::string_view scheme, std::string_view host_header) {
  return NormalizeOrigin(std::string(scheme) + "://" + std::string(host_header));
}

bool IsCrossOrigin(std::string_view sec_fetch_site, std::string_view origin, std::string_view own_origin,
                   const std::vector<std::string>& trusted_origins) {
  // Once Sec-Fetch-Site is present, Origin and the trusted list are not looked at.
  if (!sec_fetch_site.empty()) return !(sec_fetch_site == "same-origin" || sec_fetch_site == "none");
  if (origin.empty()) return false;
  std::string given = NormalizeOrigin(origin);
  if (given.empty()) return true;  // "null" and anything unreadable
  // own_origin is compared as given, so it must already be normalised, as OwnOrigin returns it.
  if (given == own_origin) return false;
  for (const auto& trusted : trusted_origins) {
    if (given == NormalizeOrigin(trusted)) return false;
  }
  return true;
}

}  // namespace platform
