#pragma once
// Cross-origin refusal for requests that change something.
//
// A browser sends a form post to any site it is told to, with that site's
// cookies or saved Basic credentials. Before a request that can change state
// reads the session or writes a cookie, the frame asks whether it came from
// a page of another origin:
//
//   IsUnsafeMethod("POST")                                           -> true
//   OwnOrigin("http", "Mail.Example.ac.jp:80") -> "http://mail.example.ac.jp"
//   IsCrossOrigin("same-origin", "", own, {})                        -> false
//   IsCrossOrigin("same-site", "", own, {})     -> true  (another port or subdomain)
//   IsCrossOrigin("", "https://evil.example", own, {})               -> true
//   IsCrossOrigin("", "", own, {})              -> false (not a browser)
//
// Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Whether `method` may change state: anything but GET, HEAD, OPTIONS and TRACE.
bool IsUnsafeMethod(std::string_view method);

// "scheme://host[:port]" in lower case, without the scheme's default port
// and without a trailing "/"; the empty text for a value that is not an
// origin (e.g. "null"). Used for the Origin header and for configured origins.
std::string NormalizeOrigin(std::string_view origin);

// The request's own origin, from its scheme ("http" or "https") and its Host
// header.
std::string OwnOrigin(std::string_view scheme, std::string_view host_header);

// Whether the request must be refused: when Sec-Fetch-Site is present it must
// be "same-origin" or "none" (typed into the address bar); when it is absent
// and Origin is present, Origin must be `own_origin` or one of
// `trusted_origins` (normalised with NormalizeOrigin); a request with neither
// header passes. Empty header values count as absent.
bool IsCrossOrigin(std::string_view sec_fetch_site, std::string_view origin, std::string_view own_origin,
                   const std::vector<std::string>& trusted_origins);

}  // namespace platform
