/*
 * Adds fixed security headers to an answer's header set, plus Cache-Control: no-store only when
 * signed_in is true.
 */
#include "platform/protective_headers.h"

namespace platform {

void AddProtectiveHeaders(bool signed_in, Headers* headers) {
  headers->emplace("Content-Security-Policy",
                   "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
  headers->emplace("X-Content-Type-Options", "nosniff");
  headers->emplace("Referrer-Policy", "same-origin");
  // With no-store, browsers and proxies keep no copy of a signed-in page.
  if (signed_in) headers->emplace("Cache-Control", "no-store");
}

}  // namespace platform
