#include "platform/pipeline.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/compression.h"
#include "platform/client_address.h"
#include "platform/log.h"
#include "platform/metrics.h"
#include "platform/multipart.h"
#include "platform/ops_endpoints.h"
#include "platform/origin_check.h"
#include "platform/protective_headers.h"
#include "platform/request_id.h"
#include "platform/run_observer.h"
#include "platform/text.h"
#include "platform/unicode.h"

namespace platform {

namespace {

// How long a browser keeps the device cookie: a year.
constexpr int64_t kDeviceCookieAge = 365 * 24 * 3600;

// One request in flight; it owns the request, so that the body's memory
// can go once the parameters are read from it.
struct Exchange {
  Exchange(const Site& site, HttpRequest http, std::string_view request_id)
      : site(site), http(std::move(http)), ctx(*site.config, site.router) {
    ctx.metrics = site.metrics;
    ctx.request_id = request_id;
  }

  const Site& site;
  HttpRequest http;
  RequestContext ctx;
  const ResolvedRoute* resolved = nullptr;
  Pairs route_params;
  std::optional<ActionResult> result;
  std::map<std::string, std::string, std::less<>> cookies;  // as received
  std::vector<std::string> set_cookies;
  // The id of the session the browser sent (signed, alive or not), and the
  // one it holds after this answer: the flash and kept-errors cookies are
  // read with the first and written with the second.
  std::string session_id_in;
  std::string session_id_out;
  std::optional<Pairs> flash_out;   // set once the flash stage has run
  std::optional<Pairs> errors_out;  // kept errors to write; an empty list deletes the cookie
  bool compress = false;
};

struct Next;
using Stage = void (*)(Exchange&, const Next&);

// Hands the request to the stage after the current one.
struct Next {
  const Stage* stages;
  size_t count;
  size_t index;
  void operator()(Exchange& ex) const {
    if (index < count) stages[index](ex, Next{stages, count, index + 1});
  }
};

// Runs the later stages, then `after`; `after` also runs when a later stage
// throws, so that the request's cookies go out with the 500 page too.
template <typename After>
void ThenAlways(Exchange& ex, const Next& next, After after) {
  try {
    next(ex);
  } catch (...) {
    after();
    throw;
  }
  after();
}

// 1: the failure becomes the result; Handle turns every result into the
// answer in one place.
void Recovery(Exchange& ex, const Next& next) {
  try {
    next(ex);
  } catch (const std::exception& e) {
    log::Error("panic: %s: %s %s", e.what(), ex.http.method, ex.http.target);
    ex.result = ActionResult::Error(e.what());
  } catch (...) {
    log::Error("panic: unknown failure: %s %s", ex.http.method, ex.http.target);
    ex.result = ActionResult::Error("Internal Server Error");
  }
}

// 2
void Routing(Exchange& ex, const Next& next) {
  const std::string& target = ex.http.target;
  ex.ctx.request.method = ex.http.method;
  ex.ctx.request.url = target;
  ex.ctx.request.path = target.substr(0, target.find('?'));
  ex.ctx.request.headers = ex.http.headers;
  ex.ctx.request.remote_addr = ex.http.remote_addr;
  auto match = ex.site.router.Match(ex.http.method, ex.ctx.request.path);
  if (!match) {
    ex.result = ActionResult::Error("Not Found", 404);
    return;
  }
  ex.ctx.route = match->route;
  ex.ctx.action = match->route->action;
  ex.resolved = &ex.site.resolved[static_cast<size_t>(match->route - ex.site.router.routes().data())];
  ex.route_params = std::move(match->params);
  next(ex);
}

// 3: the one change the frame makes to every route's pipeline. A browser
// sends a form post to any site it is told to, with that site's cookies or
// saved Basic credentials; such a post is refused before the session is
// read, so nothing changes and no cookie is written. Behind a TLS proxy the
// own origin is https (ClientScheme: only a trusted proxy says so).
void PipelineConfiguration(Exchange& ex, const Next& next) {
  const Request& r = ex.ctx.request;
  if (IsUnsafeMethod(r.method) &&
      IsCrossOrigin(r.Header("Sec-Fetch-Site"), r.Header("Origin"), OwnOrigin(ClientScheme(r, ex.ctx.config), r.Header("Host")),
                    ex.site.trusted_origins)) {
    log::Warn("refused cross-origin %s %s (Origin %s, Sec-Fetch-Site %s) from %s", r.method, r.path,
              r.Header("Origin"), r.Header("Sec-Fetch-Site"), r.remote_addr);
    ex.result = ActionResult::Failure(
        "別のサイトのページから送られた要求のため、受け付けませんでした。このサイトのページから操作し直してください。",
        ChangeState::kUnchanged, "Forbidden: the request came from another site", 403);
    return;
  }
  next(ex);
}

constexpr const char* kNotUtf8Message =
    "入力に文字として読めないデータ（UTF-8 でないバイト列）が含まれています。入力を確かめて、もう一度お試しください。";

bool AllUtf8(const Params& params) {
  for (const auto& [name, values] : params) {
    if (!IsUtf8(name)) return false;
    for (const std::string& value : values) {
      if (!IsUtf8(value)) return false;
    }
  }
  return true;
}

// 4
void Parameters(Exchange& ex, const Next& next) {
  Params& params = ex.ctx.params;
  const std::string& url = ex.ctx.request.url;
  if (size_t q = url.find('?'); q != std::string::npos) AddFormEncoded(std::string_view(url).substr(q + 1), &params);
  if (!ex.http.body.empty()) {
    const std::string type = HeaderValue(ex.http.headers, "Content-Type");
    const std::string media = AsciiLower(Trim(std::string_view(type).substr(0, type.find(';'))));
    if (media == "application/x-www-form-urlencoded") {
      AddFormEncoded(ex.http.body, &params);
    } else if (media == "multipart/form-data") {
      for (auto& [name, value] : ParseMultipart(type, ex.http.body)) AddParam(std::move(name), std::move(value), &params);
    }
    // Nothing reads the body after this: a large one is not held twice,
    // as itself and as its parameters, for the rest of the request.
    std::string().swap(ex.http.body);
  }
  for (auto& [name, value] : ex.route_params) AddParam(name, value, &params);
  // Whatever a request names goes on to backend commands, the state store
  // and pages as UTF-8 text: refuse it whole before anything runs.
  if (!AllUtf8(params)) {
    ex.result = ActionResult::Failure(kNotUtf8Message, ChangeState::kUnchanged, "parameters that are not UTF-8", 400);
    return;
  }
  ex.cookies = ParseCookieHeader(HeaderValue(ex.http.headers, "Cookie"));
  next(ex);
}

std::string CookieValue(const Exchange& ex, const std::string& name) {
  auto it = ex.cookies.find(name);
  return it == ex.cookies.end() ? std::string() : it->second;
}

int64_t Now(const Site& site) {
  if (site.clock) return site.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Answers 503 for a state store that cannot be asked: never a silent
// sign-in or sign-out.
void StoreFailed(Exchange& ex, const Status& s) {
  log::Error("state store: %s", s.message());
  // After an action this replaces its answer: whether it changed something
  // is not known here, so a post's page says nothing of it.
  ex.result = ActionResult::Failure("ただいまサービスを利用できません。しばらくしてからもう一度お試しください。",
                                    ChangeState::kUnsaid, "Service Unavailable: the session store cannot be reached",
                                    503);
}

// 5
void SessionStage(Exchange& ex, const Next& next) {
  const Site& site = ex.site;
  const int64_t now = Now(site);
  SessionStamp stamp;
  bool cookie_held = false;  // a valid cookie came, alive or not
  if (auto payload = site.signer.Verify(CookieValue(ex, site.session_cookie))) {
    cookie_held = true;
    Pairs pairs = UnpackPairs(*payload);
    stamp = TakeStamp(&pairs);
    ex.session_id_in = stamp.id;
    bool alive = IsAlive(stamp, now, site.session_limits);
    if (alive && site.store != nullptr) {
      bool revoked = false;
      if (Status s = site.store->IsSessionRevoked(stamp.id, now, &revoked); !s.ok()) return StoreFailed(ex, s);
      alive = !revoked;
    }
    // An ended session reads as none: the visitor is signed out, and the
    // gate remembers the page as for anybody else.
    if (alive) {
      for (auto& [k, v] : pairs) ex.ctx.session.emplace(std::move(k), std::move(v));
    } else {
      stamp = SessionStamp();
    }
  }
  ex.session_id_out = ex.session_id_in;
  if (auto device = site.device_signer.Verify(CookieValue(ex, site.device_cookie))) {
    ex.ctx.device = UnpackPairs(*device);
  }
  const bool held = cookie_held || !ex.ctx.session.empty();
  const auto identity = [&ex]() -> std::string {
    auto it = ex.ctx.session.find("auth_id");
    return it == ex.ctx.session.end() ? std::string() : it->second;
  };
  const std::string before = identity();
  ThenAlways(ex, next, [&] {
    const std::string after = identity();
    const bool renew = ex.ctx.new_session_id || after != before;
    // Signing out, or in again, ends the old id everywhere.
    if (renew && !stamp.id.empty() && (!before.empty() || ex.ctx.new_session_id) && site.store != nullptr) {
      const int64_t until = site.session_limits.max_age > 0 ? stamp.issued + site.session_limits.max_age
                                                            : now + 366 * 24 * 3600;
      // Unrevoked, the old id must not give way to a new session: the
      // browser keeps the cookie it has, signed in or out as before.
      if (Status s = site.store->RevokeSession(stamp.id, now, until); !s.ok()) return StoreFailed(ex, s);
    }
    if (ex.ctx.session.empty()) {
      if (held) ex.set_cookies.push_back(SetCookieValue(site.session_cookie, "", site.cookie_options));
      ex.session_id_out.clear();
      return;
    }
    // Each sign-in gets a fresh id (see RequestContext::new_session_id).
    if (stamp.id.empty() || renew) {
      stamp.id = NewSessionId();
      stamp.issued = now;
    }
    stamp.seen = now;
    Pairs pairs(ex.ctx.session.begin(), ex.ctx.session.end());
    AppendStamp(stamp, &pairs);
    ex.set_cookies.push_back(SetCookieValue(site.session_cookie, site.signer.Sign(PackPairs(pairs)), site.cookie_options));
    ex.session_id_out = stamp.id;
  });
}

// The pairs of a flash or kept-errors cookie, when its signature holds for
// the session the browser sent.
Pairs ReadBound(const Exchange& ex, const std::string& name) {
  auto payload = ex.site.flash_signer.Verify(CookieValue(ex, name), ex.session_id_in);
  return payload ? UnpackPairs(*payload) : Pairs();
}

// 6
void FlashStage(Exchange& ex, const Next& next) {
  // Browsers keep about 4 KB of one cookie: name, value and attributes.
  constexpr size_t kCookieLimit = 4000;
  const std::string& longer_name = std::max(ex.site.flash_cookie, ex.site.errors_cookie,
                                            [](const auto& a, const auto& b) { return a.size() < b.size(); });
  ex.ctx.cookie_budget =
      kCookieLimit - SetCookieValue(longer_name, "", ex.site.cookie_options).size() - kSignatureBytes;
  for (auto& [k, v] : ReadBound(ex, ex.site.flash_cookie)) ex.ctx.flash_in.emplace(k, v);
  // Written once the session's own after-work has settled its id.
  ThenAlways(ex, next, [&] { ex.flash_out = Pairs(ex.ctx.flash_out.begin(), ex.ctx.flash_out.end()); });
}

// 7
void ValidationStage(Exchange& ex, const Next& next) {
  for (auto& [k, v] : ReadBound(ex, ex.site.errors_cookie)) ex.ctx.validation.Add(std::move(k), std::move(v));
  ThenAlways(ex, next, [&] {
    if (ex.ctx.validation.kept()) {
      ex.errors_out = KeptErrorPairs(ex.ctx.validation);
    } else if (ex.cookies.count(ex.site.errors_cookie) > 0) {
      ex.errors_out = Pairs();
    }
  });
}

// The cookies whose values depend on the session id the browser keeps:
// written after every stage is done. An empty list deletes its cookie.
void WriteBoundCookies(Exchange& ex) {
  const Site& site = ex.site;
  auto write = [&](const std::string& name, const Pairs& pairs) {
    const std::string value = pairs.empty() ? std::string() : site.flash_signer.Sign(PackPairs(pairs), ex.session_id_out);
    ex.set_cookies.push_back(SetCookieValue(name, value, site.cookie_options));
  };
  if (ex.flash_out) write(site.flash_cookie, *ex.flash_out);
  if (ex.errors_out) write(site.errors_cookie, *ex.errors_out);
  if (ex.ctx.device_out) {
    CookieOptions kept = site.cookie_options;
    kept.max_age = kDeviceCookieAge;
    ex.set_cookies.push_back(
        SetCookieValue(site.device_cookie, site.device_signer.Sign(PackPairs(*ex.ctx.device_out)), kept));
  }
}

// 8: the application's texts do not depend on the language; the site's
// setting is all there is.
void Locale(Exchange& ex, const Next& next) {
  ex.ctx.locale = ex.site.locale;
  next(ex);
}

// 9
void Interceptors(Exchange& ex, const Next& next) {
  if (const Interceptor* before = ex.resolved->before) {
    if (auto answer = (*before)(ex.ctx)) {
      ex.result = std::move(answer);
      return;
    }
  }
  next(ex);
}

// 10: decides only; the body is compressed once the answer is complete.
void Compression(Exchange& ex, const Next& next) {
  ex.compress = ex.site.compress;
  next(ex);
}

// 11
void Action(Exchange& ex, const Next&) { ex.result = (*ex.resolved->action)(ex.ctx); }

constexpr Stage kStages[] = {Recovery,     Routing,      PipelineConfiguration, Parameters, SessionStage, FlashStage,
                            ValidationStage, Locale, Interceptors, Compression, Action};

std::string TemplateName(std::string_view action) {
  std::string name(action);
  if (size_t dot = name.find('.'); dot != std::string::npos) name[dot] = '/';
  return name;
}

// What every page receives: the action's own values (`data`, the caller's
// copy or, for the last use, the values moved out) and the frame's.
PageValue PageData(const Exchange& ex, PageValue data) {
  const RequestContext& c = ex.ctx;
  data.set("flash", NestedValues(c.flash_in));
  std::map<std::string, std::string, std::less<>> first_errors;
  for (const auto& e : c.validation.errors()) first_errors.emplace(e.key, e.message);
  data.set("errors", NestedValues(first_errors));
  PageValue error_list = ErrorListValue(c.validation);
  data.set("nerrors", TextValue(error_list.items().empty() ? "" : std::to_string(error_list.items().size())));
  data.set("error_list", std::move(error_list));
  data.set("session", NestedValues(c.session));
  data.set("selected", SelectedLambda(c.flash_in));
  data.set("checked", CheckedLambda(c.flash_in));
  data.set("current", CurrentLambda(c.action));
  data.set("url", ex.site.action_urls);
  data.set("lang", TextValue(c.locale));
  return data;
}

// A header value never carries a line break or another control byte.
std::string SafeHeaderValue(std::string_view value) {
  std::string out;
  for (unsigned char ch : value) {
    if (ch < 0x20 || ch == 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

void SetHtml(HttpResponse& r, int status, std::string body) {
  r.status = status;
  r.headers.emplace("Content-Type", "text/html; charset=utf-8");
  r.body = std::move(body);
}

// What the error page says of the change: the action's word, else, for a
// request that cannot change anything, that nothing changed.
ChangeState ChangesShown(const Exchange& ex, const ActionResult& error) {
  if (error.changes != ChangeState::kUnsaid) return error.changes;
  return IsUnsafeMethod(ex.http.method) ? ChangeState::kUnsaid : ChangeState::kUnchanged;
}

// The error page for `status`, or a bare one when the page cannot be made.
// The member reads the error's notice (or the page's general wording),
// what became of the change and the request id; the technical text goes
// to the log alone, on a line that carries the same id.
void ErrorPage(const Exchange& ex, int status, const ActionResult& error, HttpResponse& r) {
  const std::string path = ex.http.target.substr(0, ex.http.target.find('?'));
  if (status >= 500) {
    log::Error("answered %d to %s %s: %s", status, ex.http.method, path, error.text);
  } else {
    log::Info("answered %d to %s %s: %s", status, ex.http.method, path, error.text);
  }
  const ChangeState changes = ChangesShown(ex, error);
  std::optional<std::string> page;
  try {
    PageValue data = PageData(ex, ex.ctx.page_values);
    data.set("notice", TextValue(error.notice));
    data.set("unchanged", PageValue{changes == ChangeState::kUnchanged});
    data.set("maybe_changed", PageValue{changes == ChangeState::kMaybe});
    data.set("request_id", TextValue(ex.ctx.request_id));
    data.set("status", std::to_string(status));
    std::string name = "errors/" + std::to_string(status);
    if (!ex.site.views.Has(name)) name = "errors/error";
    page = ex.site.views.Render(name, std::move(data));
  } catch (const std::exception& e) {
    log::Error("panic: error page %d: %s", status, e.what());
  }
  if (!page) page = "<!DOCTYPE html><title>" + std::to_string(status) + "</title><p>" + std::to_string(status) + "</p>";
  SetHtml(r, status, std::move(*page));
}

// The answer's status, decided here alone: the result's own, else the one
// the gate or action set on the context, else the kind's default.
int StatusOf(const ActionResult& r, const RequestContext& c) {
  switch (r.kind) {
    case ActionResult::Kind::kRedirectAction:
    case ActionResult::Kind::kRedirectUrl: return 302;
    case ActionResult::Kind::kError: return r.status != 0 ? r.status : (c.status != 0 ? c.status : 500);
    case ActionResult::Kind::kContent: return r.status != 0 ? r.status : 200;
    case ActionResult::Kind::kRender: break;
  }
  return c.status != 0 ? c.status : 200;
}

// Turns the result into the answer's status and body.
void Apply(Exchange& ex, HttpResponse& out) {
  RequestContext& c = ex.ctx;
  ActionResult& r = *ex.result;
  const int status = StatusOf(r, c);
  switch (r.kind) {
    case ActionResult::Kind::kRender: {
      const std::string name =
          r.target.empty() && ex.resolved != nullptr ? ex.resolved->page : TemplateName(r.target.empty() ? c.action : r.target);
      auto page = ex.site.views.Render(name, PageData(ex, std::move(c.page_values)));
      if (!page) return ErrorPage(ex, 500, ActionResult::Error("page " + name + " could not be rendered"), out);
      return SetHtml(out, status, std::move(*page));
    }
    case ActionResult::Kind::kRedirectAction:
    case ActionResult::Kind::kRedirectUrl: {
      std::optional<std::string> url = r.target;
      if (r.kind == ActionResult::Kind::kRedirectAction) url = ex.site.router.Reverse(r.target, r.params);
      if (!url) return ErrorPage(ex, 500, ActionResult::Error("no route to " + r.target), out);
      out.status = status;
      out.headers.emplace("Location", SafeHeaderValue(*url));
      return;
    }
    case ActionResult::Kind::kError: return ErrorPage(ex, status, r, out);
    case ActionResult::Kind::kContent:
      out.status = status;
      out.headers.emplace("Content-Type", r.content_type);
      out.body = std::move(r.text);
      return;
  }
}

}  // namespace

Status ResolveRoutes(Site* site) {
  site->resolved.clear();
  for (const Route& route : site->router.routes()) {
    ResolvedRoute r;
    r.action = site->actions.Find(route.action);
    if (r.action == nullptr) {
      return Status::Error("conf/routes line " + std::to_string(route.line) + ": no action " + route.action +
                           " is registered");
    }
    r.before = site->actions.InterceptorFor(route.action);
    r.page = TemplateName(route.action);
    site->resolved.push_back(std::move(r));
  }
  return Status::OK();
}

namespace {

// The stages and the answer; `*action` is the action the route took, or
// "none".
HttpResponse HandleStages(const Site& site, HttpRequest request, std::string_view request_id, std::string* action) {
  Exchange ex(site, std::move(request), request_id);
  const HttpRequest& http = ex.http;
  Next{kStages, std::size(kStages), 0}(ex);
  WriteBoundCookies(ex);
  HttpResponse out;
  try {
    Apply(ex, out);
  } catch (const std::exception& e) {
    log::Error("panic: %s: %s %s", e.what(), http.method, http.target);
    out = HttpResponse();
    ErrorPage(ex, 500, ActionResult::Error(e.what()), out);
  }
  for (const auto& [name, value] : ex.ctx.response_headers) out.headers.emplace(name, SafeHeaderValue(value));
  for (const auto& cookie : ex.set_cookies) out.headers.emplace("Set-Cookie", cookie);
  AddProtectiveHeaders(ex.ctx.session.count("auth_id") > 0, &out.headers);
  if (ex.compress) CompressIfAccepted(HeaderValue(http.headers, "Accept-Encoding"), &out.headers, &out.body);
  *action = ex.ctx.action.empty() ? "none" : ex.ctx.action;
  return out;
}

}  // namespace

HttpResponse Handle(const Site& site, HttpRequest request) {
  const auto start = std::chrono::steady_clock::now();
  ScopedRunObserver observe_runs(site.metrics);
  const std::string request_id = NewRequestId();
  ScopedRequestId log_scope(request_id);
  std::string action;
  HttpResponse out;
  if (auto ops = ServeOps(site, request, &action)) {
    out = std::move(*ops);
    AddProtectiveHeaders(false, &out.headers);
  } else {
    out = HandleStages(site, std::move(request), request_id, &action);
  }
  out.headers.emplace("X-Request-Id", request_id);
  if (site.metrics != nullptr) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    site.metrics->RequestDone(action, out.status, took.count());
  }
  return out;
}

}  // namespace platform
