#pragma once
// The request pipeline: every request passes eleven stages in this order.
//
//   1 Recovery       a failure anywhere later is logged and answered with the
//                    error page (500 unless a status was set); the process
//                    goes on serving
//   2 Routing        the route table picks the action; no match: 404 page,
//                    and nothing further runs
//   3 Configuration  per-action pipeline changes (none)
//   4 Parameters     query, then form body (URL-encoded or multipart), then
//                    the route's placeholders
//   5 Session        restored from the signed cookie; saved afterwards when it
//                    held or holds a key
//   6 Flash          FlashIn from the flash cookie; afterwards the cookie is
//                    rewritten with exactly FlashOut
//   7 Validation     errors kept by the previous response; afterwards kept
//                    errors are written, or the incoming kept-errors cookie is
//                    deleted
//   8 Locale         the request's language
//   9 Interceptors   the controller's interceptor (the sign-in gate); if it
//                    answers, stages 10 and 11 are skipped
//  10 Compression    compress the body when enabled and accepted
//  11 Action         the action runs and its ActionResult is recorded
//
// Only after every stage has finished its after-work is the ActionResult
// applied, so the session, flash and kept-errors cookies go out with every
// answer: page, redirect or error page.
//
// A Site is built once at start and only read afterwards; Handle may run on
// any number of threads at once.

#include <httplib.h>

#include <memory>
#include <string>

#include "platform/actions.h"
#include "platform/config.h"
#include "platform/cookies.h"
#include "platform/router.h"
#include "platform/views.h"

namespace platform {

// Everything a request reads that is fixed at start.
struct Site {
  const Config* config = nullptr;
  Router router;
  Views views;
  ActionTable actions;
  CookieSigner signer{""};
  CookieOptions cookie_options;
  std::string session_cookie;  // "<prefix>_SESSION"
  std::string flash_cookie;    // "<prefix>_FLASH"
  std::string errors_cookie;   // "<prefix>_ERRORS"
  bool compress = false;       // results.compressed
  std::string locale = "ja";   // i18n.default_language
  PageValue action_urls{PageValue::type::object};  // {{url.App.Index}}
};

// Runs one request through the stages. `body_reader` reads the request body
// for methods that carry one, and is null for the others.
void Handle(const Site& site, const httplib::Request& request, httplib::Response& response,
            const httplib::ContentReader* body_reader);

}  // namespace platform
