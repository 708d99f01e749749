#pragma once
// What the sign-in gate and every action receive (RequestContext) and what
// they answer (ActionResult).
//
// A RequestContext belongs to the thread of its request. The frame fills it
// stage by stage: parameters, session, FlashIn, the validation record with
// the errors kept by the previous response, the locale; the gate and the
// action read and change it; after the action the frame writes the session,
// FlashOut and kept errors back into cookies and only then applies the
// ActionResult, so those cookies go out with every kind of answer.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/config.h"
#include "platform/headers.h"
#include "platform/page_value.h"
#include "platform/pairs.h"
#include "platform/params.h"
#include "platform/router.h"
#include "platform/validation.h"

namespace platform {

class Metrics;

using Session = std::map<std::string, std::string, std::less<>>;
using Flash = std::map<std::string, std::string, std::less<>>;

struct Request {
  std::string method;
  // The URL as received: the path in its escaped form and, when the request
  // has a query, "?" and the query.
  std::string url;
  std::string path;  // the escaped path alone
  Headers headers;
  // The peer's address as text ("192.0.2.1", "::1"), as the socket reports
  // it; empty when unknown.
  std::string remote_addr;

  // The first value of header `name` (any case), or the empty text.
  std::string Header(const std::string& name) const;
};

struct RequestContext {
  RequestContext(const Config& config, const Router& router) : config(config), router(router) {}

  const Config& config;
  const Router& router;
  Request request;
  // This request's id (request_id.h): on its error page, in its
  // X-Request-Id header and in front of its log lines. A message that
  // reports a failure on a later page names it, so the member can quote it.
  std::string request_id;
  const Route* route = nullptr;  // the matched route
  std::string action;            // "App.Login"

  Params params;
  Session session;
  Flash flash_in;   // shown on the page rendered now
  Flash flash_out;  // reaches the browser's next request only
  Validation validation;
  PageValue page_values{PageValue::type::object};
  std::string locale;

  // Set by a sign-in: the session gets a new id and the old one is
  // revoked, so an id known before (fixed by an attacker, or saved) never
  // becomes signed in.
  bool new_session_id = false;

  // The pairs of the browser's device cookie, signed by this site (empty
  // when there is none or its signature is wrong); and, when set by the
  // action, what the browser is to keep in it for a year instead.
  Pairs device;
  std::optional<Pairs> device_out;

  int status = 0;  // response status set by the gate or action; 0: not set
  Headers response_headers;

  // The site's counters (metrics.h), for what only an action knows (sign-in
  // failures); null in tests of the frame alone.
  Metrics* metrics = nullptr;

  // How many bytes of value the browser keeps in the flash or kept-errors
  // cookie (set by the frame); see FlashFits and KeptErrorsFit.
  size_t cookie_budget = 0;
};

// Whether `flash` fits into the flash cookie of `c`'s response. A failed
// post that keeps more values than fit must answer with its form page
// instead of a redirect, or the browser would drop the values.
bool FlashFits(const RequestContext& c, const Flash& flash);

// Whether the errors of `c`'s validation record, once kept, fit into the
// kept-errors cookie; likewise.
bool KeptErrorsFit(const RequestContext& c);

// What an error page tells the member about the change they asked for.
// Only the action knows which commands it ran before the failure.
enum class ChangeState {
  kUnsaid,     // not said: a GET or HEAD reads as kUnchanged, a post says nothing
  kUnchanged,  // it failed before anything was changed: 「変更は行われていません。」
  kMaybe,      // a changing command failed or ran before the failure: the
               // change may be partly applied, and the page says so
};

struct ActionResult {
  enum class Kind { kRender, kRedirectAction, kRedirectUrl, kError, kContent };
  Kind kind = Kind::kRender;
  std::string target;  // template action, redirect action or URL
  Pairs params;        // parameters of a redirect to an action
  // kError: the technical text (a backend command's failure, an
  // exception's text), for the log alone, never shown; kContent: the body.
  std::string text;
  std::string content_type;
  int status = 0;      // for kError and kContent; 0: the context's, else 500/200
  // kError: what failed, in the member's words (Japanese), shown on the
  // page as it stands; empty: the page's general wording for its status.
  std::string notice;
  ChangeState changes = ChangeState::kUnsaid;  // kError only

  // Renders the page of the current action with the page values.
  static ActionResult Render() { return {}; }
  // Renders the page of `action` ("App.Members") instead, with the same values.
  static ActionResult RenderPageOf(std::string action) {
    ActionResult r;
    r.target = std::move(action);
    return r;
  }
  // 302 to the URL of `action` with `params` (placeholders, then query).
  static ActionResult Redirect(std::string action, Pairs params = {}) {
    ActionResult r;
    r.kind = Kind::kRedirectAction;
    r.target = std::move(action);
    r.params = std::move(params);
    return r;
  }
  // 302 to `url` as given.
  static ActionResult RedirectToUrl(std::string url) {
    ActionResult r;
    r.kind = Kind::kRedirectUrl;
    r.target = std::move(url);
    return r;
  }
  // The error page: status `status`, or the status set on the context
  // before, or 500. `text` goes to the log with the request id; the page
  // shows the general wording for its status and the request id.
  static ActionResult Error(std::string text, int status = 0) {
    ActionResult r;
    r.kind = Kind::kError;
    r.text = std::move(text);
    r.status = status;
    return r;
  }
  // The same, with what failed told to the member (`notice`, a fixed
  // Japanese text) and what became of their change.
  static ActionResult Failure(std::string notice, ChangeState changes, std::string text, int status = 0) {
    ActionResult r = Error(std::move(text), status);
    r.notice = std::move(notice);
    r.changes = changes;
    return r;
  }
  // A body as it stands (static files, listings).
  static ActionResult Content(std::string body, std::string content_type, int status = 200) {
    ActionResult r;
    r.kind = Kind::kContent;
    r.text = std::move(body);
    r.content_type = std::move(content_type);
    r.status = status;
    return r;
  }
};

}  // namespace platform
