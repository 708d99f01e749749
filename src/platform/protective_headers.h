#pragma once
// The headers that every answer of this server carries, whether the
// pipeline made it or the server refused the request itself (400, 413, 431,
// 503, a 500 of its own): scripts, styles and images come from this site
// only, no other site may frame a page or receive a form, and the browser
// neither guesses content types nor sends a page's address to other sites.
//
//   Headers h;
//   AddProtectiveHeaders(/*signed_in=*/false, &h);
//
// Thread-safe: a pure function of its arguments.

#include "platform/headers.h"

namespace platform {

// Adds Content-Security-Policy, X-Content-Type-Options and Referrer-Policy
// to `headers`; with `signed_in` also Cache-Control: no-store, so that a
// signed-in user's pages are not kept by the browser or a proxy after they
// are left.
void AddProtectiveHeaders(bool signed_in, Headers* headers);

}  // namespace platform
