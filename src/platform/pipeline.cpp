#include "platform/pipeline.h"

#include <algorithm>
#include <exception>

#include "platform/log.h"

namespace platform {

namespace {

// One request in flight.
struct Exchange {
  Exchange(const Site& site, const httplib::Request& http, httplib::Response& response,
           const httplib::ContentReader* body_reader)
      : site(site), http(http), response(response), body_reader(body_reader), ctx(*site.config, site.router) {}

  const Site& site;
  const httplib::Request& http;
  httplib::Response& response;
  const httplib::ContentReader* body_reader;
  RequestContext ctx;
  Pairs route_params;
  std::optional<ActionResult> result;
  std::map<std::string, std::string, std::less<>> cookies;  // as received
  std::vector<std::string> set_cookies;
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

void Apply(Exchange& ex);
void ApplyError(Exchange& ex, int status, const std::string& text);

// 1
void Recovery(Exchange& ex, const Next& next) {
  try {
    next(ex);
    Apply(ex);
  } catch (const std::exception& e) {
    log::Error("panic: %s: %s %s", e.what(), ex.http.method, ex.http.target);
    ex.response = httplib::Response();
    ApplyError(ex, ex.ctx.status != 0 ? ex.ctx.status : 500, e.what());
  } catch (...) {
    log::Error("panic: unknown failure: %s %s", ex.http.method, ex.http.target);
    ex.response = httplib::Response();
    ApplyError(ex, ex.ctx.status != 0 ? ex.ctx.status : 500, "Internal Server Error");
  }
  if (!ex.compress) {
    // The library compresses whatever the request accepts; the request
    // object is the library's own non-const one, handed to us as const.
    const_cast<httplib::Request&>(ex.http).headers.erase("Accept-Encoding");
  }
}

// 2
void Routing(Exchange& ex, const Next& next) {
  const std::string& target = ex.http.target;
  size_t q = target.find('?');
  ex.ctx.request.method = ex.http.method;
  ex.ctx.request.url = target;
  ex.ctx.request.path = target.substr(0, q);
  ex.ctx.request.headers = ex.http.headers;
  auto match = ex.site.router.Match(ex.http.method, ex.ctx.request.path);
  if (!match) {
    ex.result = ActionResult::Error("Not Found", 404);
    return;
  }
  ex.ctx.route = match->route;
  ex.ctx.action = match->route->action;
  ex.route_params = std::move(match->params);
  next(ex);
}

// 3
void PipelineConfiguration(Exchange& ex, const Next& next) { next(ex); }

// 4
void Parameters(Exchange& ex, const Next& next) {
  Params& params = ex.ctx.params;
  const std::string& url = ex.ctx.request.url;
  if (size_t q = url.find('?'); q != std::string::npos) AddFormEncoded(std::string_view(url).substr(q + 1), &params);
  if (ex.body_reader != nullptr) {
    if (ex.http.is_multipart_form_data()) {
      std::vector<std::pair<std::string, std::string>> parts;
      (*ex.body_reader)(
          [&](const httplib::MultipartFormData& part) {
            parts.emplace_back(part.name, std::string());
            return true;
          },
          [&](const char* data, size_t length) {
            if (!parts.empty()) parts.back().second.append(data, length);
            return true;
          });
      for (auto& [name, value] : parts) AddParam(std::move(name), std::move(value), &params);
    } else {
      std::string body;
      (*ex.body_reader)([&](const char* data, size_t length) {
        body.append(data, length);
        return true;
      });
      if (ex.http.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        AddFormEncoded(body, &params);
      }
    }
  }
  for (auto& [name, value] : ex.route_params) AddParam(name, value, &params);
  ex.cookies = ParseCookieHeader(ex.http.get_header_value("Cookie"));
  next(ex);
}

std::string CookieValue(const Exchange& ex, const std::string& name) {
  auto it = ex.cookies.find(name);
  return it == ex.cookies.end() ? std::string() : it->second;
}

// 5
void SessionStage(Exchange& ex, const Next& next) {
  const Site& site = ex.site;
  if (auto payload = site.signer.Verify(CookieValue(ex, site.session_cookie))) {
    for (auto& [k, v] : UnpackPairs(*payload)) ex.ctx.session.emplace(std::move(k), std::move(v));
  }
  bool held = !ex.ctx.session.empty();
  next(ex);
  if (held || !ex.ctx.session.empty()) {
    Pairs pairs(ex.ctx.session.begin(), ex.ctx.session.end());
    std::string value = pairs.empty() ? std::string() : site.signer.Sign(PackPairs(pairs));
    ex.set_cookies.push_back(SetCookieValue(site.session_cookie, value, site.cookie_options));
  }
}

// 6
void FlashStage(Exchange& ex, const Next& next) {
  // Browsers keep about 4 KB of one cookie: name, value and attributes.
  constexpr size_t kCookieLimit = 4000;
  const std::string& longer_name = std::max(ex.site.flash_cookie, ex.site.errors_cookie,
                                            [](const auto& a, const auto& b) { return a.size() < b.size(); });
  ex.ctx.cookie_budget = kCookieLimit - SetCookieValue(longer_name, "", ex.site.cookie_options).size();
  for (auto& [k, v] : UnpackPairs(CookieValue(ex, ex.site.flash_cookie))) ex.ctx.flash_in.emplace(k, v);
  next(ex);
  Pairs pairs(ex.ctx.flash_out.begin(), ex.ctx.flash_out.end());
  ex.set_cookies.push_back(SetCookieValue(ex.site.flash_cookie, PackPairs(pairs), ex.site.cookie_options));
}

// 7
void ValidationStage(Exchange& ex, const Next& next) {
  std::string incoming = CookieValue(ex, ex.site.errors_cookie);
  for (auto& [k, v] : UnpackPairs(incoming)) ex.ctx.validation.Add(std::move(k), std::move(v));
  next(ex);
  if (ex.ctx.validation.kept()) {
    ex.set_cookies.push_back(SetCookieValue(ex.site.errors_cookie, PackPairs(KeptErrorPairs(ex.ctx.validation)),
                                            ex.site.cookie_options));
  } else if (ex.cookies.count(ex.site.errors_cookie) > 0) {
    ex.set_cookies.push_back(SetCookieValue(ex.site.errors_cookie, "", ex.site.cookie_options));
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
  if (const Interceptor* before = ex.site.actions.InterceptorFor(ex.ctx.action)) {
    if (auto answer = (*before)(ex.ctx)) {
      ex.result = std::move(answer);
      return;
    }
  }
  next(ex);
}

// 10: the HTTP library compresses the body when the request accepts it;
// stage 10 only decides whether it may (see Apply).
void Compression(Exchange& ex, const Next& next) {
  ex.compress = ex.site.compress;
  next(ex);
}

// 11
void Action(Exchange& ex, const Next&) {
  const ActionFunc* action = ex.site.actions.Find(ex.ctx.action);
  if (action == nullptr) {
    ex.result = ActionResult::Error("no action " + ex.ctx.action + " is registered", 500);
    return;
  }
  ex.result = (*action)(ex.ctx);
}

constexpr Stage kStages[] = {Recovery,     Routing,      PipelineConfiguration, Parameters, SessionStage, FlashStage,
                            ValidationStage, Locale, Interceptors, Compression, Action};

std::string TemplateName(std::string_view action) {
  std::string name(action);
  if (size_t dot = name.find('.'); dot != std::string::npos) name[dot] = '/';
  return name;
}

PageValue PageData(const Exchange& ex) {
  const RequestContext& c = ex.ctx;
  PageValue data = c.page_values;
  data.set("flash", NestedValues(c.flash_in));
  std::map<std::string, std::string, std::less<>> first_errors;
  for (const auto& e : c.validation.errors()) first_errors.emplace(e.key, e.message);
  data.set("errors", NestedValues(first_errors));
  data.set("session", NestedValues(c.session));
  data.set("selected", SelectedLambda(c.flash_in));
  data.set("checked", CheckedLambda(c.flash_in));
  data.set("current", CurrentLambda(c.action));
  data.set("url", ex.site.action_urls);
  data.set("lang", TextValue(c.locale));
  return data;
}

// A Location header never carries a line break or another control byte.
std::string SafeLocation(std::string_view url) {
  std::string out;
  for (unsigned char ch : url) {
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

void SetHtml(Exchange& ex, int status, std::string body) {
  ex.response.status = status;
  ex.response.set_content(std::move(body), "text/html; charset=utf-8");
}

void ApplyError(Exchange& ex, int status, const std::string& text) {
  PageValue data = PageData(ex);
  data.set("error", TextValue(text));
  data.set("status", std::to_string(status));
  std::string name = "errors/" + std::to_string(status);
  if (!ex.site.views.Has(name)) name = "errors/error";
  auto page = ex.site.views.Render(name, data);
  if (!page) page = "<!DOCTYPE html><title>" + std::to_string(status) + "</title><p>" + text + "</p>";
  SetHtml(ex, status, std::move(*page));
}

void Apply(Exchange& ex) {
  RequestContext& c = ex.ctx;
  ActionResult& r = *ex.result;
  switch (r.kind) {
    case ActionResult::Kind::kRender: {
      std::string name = TemplateName(r.target.empty() ? c.action : r.target);
      auto page = ex.site.views.Render(name, PageData(ex));
      if (!page) {
        ApplyError(ex, 500, "no page template " + name);
        break;
      }
      SetHtml(ex, c.status != 0 ? c.status : 200, std::move(*page));
      break;
    }
    case ActionResult::Kind::kRedirectAction:
    case ActionResult::Kind::kRedirectUrl: {
      std::optional<std::string> url = r.target;
      if (r.kind == ActionResult::Kind::kRedirectAction) url = ex.site.router.Reverse(r.target, r.params);
      if (!url) {
        ApplyError(ex, 500, "no route to " + r.target);
        break;
      }
      ex.response.status = 302;
      ex.response.set_header("Location", SafeLocation(*url));
      break;
    }
    case ActionResult::Kind::kError:
      ApplyError(ex, r.status != 0 ? r.status : (c.status != 0 ? c.status : 500), r.text);
      break;
    case ActionResult::Kind::kContent:
      ex.response.status = r.status != 0 ? r.status : 200;
      ex.response.set_content(std::move(r.text), r.content_type.c_str());
      break;
  }
  for (const auto& [name, value] : c.response_headers) ex.response.set_header(name, SafeLocation(value));
  for (const auto& cookie : ex.set_cookies) ex.response.headers.emplace("Set-Cookie", cookie);
}

}  // namespace

void Handle(const Site& site, const httplib::Request& request, httplib::Response& response,
            const httplib::ContentReader* body_reader) {
  Exchange ex(site, request, response, body_reader);
  Next{kStages, std::size(kStages), 0}(ex);
}

}  // namespace platform
