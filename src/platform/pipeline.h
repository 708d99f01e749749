#pragma once
// The request pipeline: every request passes eleven stages in this order.
//
//   1 Recovery       a failure anywhere later is logged and answered with the
//                    error page (500 unless a status was set); the process
//                    goes on serving
//   2 Routing        the route table picks the action; no match: 404 page,
//                    and nothing further runs
//   3 Configuration  a request that can change state and comes from a page
//                    of another origin (origin_check.h) gets the 403 page
//                    here, before any session is read or cookie written
//   4 Parameters     query, then form body (URL-encoded or multipart), then
//                    the route's placeholders; a name or value that is not
//                    UTF-8 gets the 400 page, before anything else runs
//   5 Session        restored from the signed cookie unless it has ended
//                    (session_stamp.h: max age, idle time, or its id revoked
//                    in the state store); saved afterwards when it held or
//                    holds a key, with a new id when the user signed in and
//                    the old id revoked when the user changed or signed out.
//                    A state store that cannot be asked gives the 503 page
//                    The device cookie (RequestContext::device) is read here
//                    too, and written when the action set device_out
//   6 Flash          FlashIn from the flash cookie; afterwards the cookie is
//                    rewritten with exactly FlashOut
//   7 Validation     errors kept by the previous response; afterwards kept
//                    errors are written, or the incoming kept-errors cookie is
//                    deleted
//                    Both cookies are signed and bound to the session id the
//                    browser holds (cookies.h); one that fails the check is
//                    read as empty
//   8 Locale         the request's language
//   9 Interceptors   the controller's interceptor (the sign-in gate); if it
//                    answers, stages 10 and 11 are skipped
//  10 Compression    compress the body when enabled and accepted
//  11 Action         the action runs and its ActionResult is recorded
//
// Only after every stage has finished its after-work is the ActionResult
// applied, so the session, flash and kept-errors cookies go out with every
// answer: page, redirect or error page. Every answer carries the protective
// headers (Content-Security-Policy, X-Content-Type-Options, Referrer-Policy),
// and pages shown to a signed-in user also Cache-Control: no-store.
//
// A Site is built once at start and only read afterwards; Handle may run on
// any number of threads at once. Handle sees only complete requests: the
// server has read the head and the whole body and applied its limits.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/actions.h"
#include "platform/config.h"
#include "platform/cookies.h"
#include "platform/headers.h"
#include "platform/page_value.h"
#include "platform/router.h"
#include "platform/session_stamp.h"
#include "platform/state_store.h"
#include "platform/status.h"
#include "platform/views.h"

namespace platform {

class Metrics;

// One complete request as read from the connection.
struct HttpRequest {
  std::string method;       // "GET"
  std::string target;       // the path and query as sent
  Headers headers;          // values as received
  std::string body;         // the decoded body (chunking removed)
  std::string remote_addr;  // the peer's IP address as text
};

// The answer to write. The server adds Content-Length and Connection.
struct HttpResponse {
  int status = 200;
  Headers headers;  // Set-Cookie may occur several times
  std::string body;
};

// What a route leads to, looked up once at start.
struct ResolvedRoute {
  const ActionFunc* action = nullptr;
  const Interceptor* before = nullptr;  // the controller's interceptor, if any
  std::string page;                     // "App/Login": the action's page template
};

// Everything a request reads that is fixed at start.
struct Site {
  const Config* config = nullptr;
  Router router;
  Views views;
  ActionTable actions;
  CookieSigner signer{""};         // the session cookie
  CookieSigner flash_signer{""};   // the flash and kept-errors cookies, bound to the session id
  CookieSigner device_signer{""};  // the device cookie
  CookieOptions cookie_options;
  std::string session_cookie;  // "<prefix>_SESSION"
  std::string flash_cookie;    // "<prefix>_FLASH"
  std::string errors_cookie;   // "<prefix>_ERRORS"
  std::string device_cookie;   // "<prefix>_DEVICE"
  bool compress = false;       // results.compressed
  std::string locale = "ja";   // i18n.default_language
  PageValue action_urls{PageValue::type::object};  // {{url.App.Index}}
  std::vector<ResolvedRoute> resolved;             // one per route of `router`, same order
  // Revoked session ids; null only in tests of the frame alone, where
  // sessions end by time but sign-out revokes nothing.
  StateStore* store = nullptr;
  SessionLimits session_limits;               // session.max_age, session.idle_timeout
  std::vector<std::string> trusted_origins;   // http.trusted_origins, normalised
  std::string health_allow;   // http.health_allow: who may ask /healthz (empty: everyone)
  std::string health_deep_allow;  // http.health_deep_allow: who may ask /healthz?deep=1
  std::string metrics_allow;  // http.metrics_allow: who may ask /metrics
  // Counts every request and backend run; null in tests of the frame alone.
  Metrics* metrics = nullptr;
  // Unix seconds now; tests may set their own clock.
  std::function<int64_t()> clock;  // empty: the system clock
};

// Fills `site->resolved` from its router and action table. A route naming an
// action that is not registered is an error naming the route's line.
Status ResolveRoutes(Site* site);

// Runs one request through the stages and returns the answer; never
// throws (failures become the 500 page, with the request's cookies).
// Every answer carries a fresh request id (request_id.h) in X-Request-Id;
// the request's log lines begin with it, and its error page shows it
// beside a Japanese explanation, never the error's technical text, which
// goes to the log ("answered 500 to POST /path: text").
// /healthz and /metrics are answered ahead of the stages (ops_endpoints.h).
// The request is counted in `site.metrics`, and backend commands it runs
// are reported there. Takes the request over (move it in): its body is
// freed as soon as the parameters are read from it.
HttpResponse Handle(const Site& site, HttpRequest request);

}  // namespace platform
