// The route table and the paths and parameters matched against it.
//
// The input is a route table, a NUL byte, then a value. The table is parsed
// (any text); the value fills the placeholders of every route of it, and is
// matched and reverse-routed against a fixed table like the application's.
// Invariants: a reverse route begins with "/"; on the fixed table a value
// put into a path segment, into the rest of a path or into the query comes
// back unchanged from matching the URL, and holds nothing that could end the
// path or the header (only unreserved characters, "%", "/", "?", "&", "=").
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/params.h"
#include "platform/router.h"

namespace {

constexpr std::string_view kTable = R"(GET     /                       App.Index
POST    /members/:mlname        App.MembersDo
GET     /public/*filepath       Static.Serve("public")
)";

// The fixed table, parsed once at start and only read afterwards.
platform::Router* fixed = nullptr;

bool SafeUrl(const std::string& url) {
  return url.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%/?&=!*'()") ==
         std::string::npos;
}

std::string Param(const platform::Pairs& params, std::string_view name) {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return "<absent>";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  fixed = new platform::Router();
  if (!platform::Router::Parse(kTable, fixed).ok()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [table, value_view] = fuzz::SplitAtNul(fuzz::Text(data, size));
  const std::string value(value_view);

  platform::Router parsed;
  if (platform::Router::Parse(table, &parsed).ok()) {
    for (const platform::Route& route : parsed.routes()) {
      platform::Pairs params;
      for (const auto& seg : route.segments) {
        if (seg.kind != platform::RouteSegment::Kind::kLiteral) params.emplace_back(seg.text, value);
      }
      const std::optional<std::string> url = parsed.Reverse(route.action, params);
      FUZZ_CHECK(url && !url->empty() && url->front() == '/');
      (void)parsed.Match(route.method, *url);
    }
  }
  (void)fixed->Match("GET", value);
  (void)fixed->Match("POST", value);

  if (!value.empty()) {
    const std::optional<std::string> url = fixed->Reverse("App.MembersDo", {{"mlname", value}});
    FUZZ_CHECK(url && SafeUrl(*url));
    const std::optional<platform::RouteMatch> m = fixed->Match("POST", *url);
    FUZZ_CHECK(m && m->route->action == "App.MembersDo");
    FUZZ_CHECK(Param(m->params, "mlname") == value);
  }
  {
    const std::optional<std::string> url = fixed->Reverse("Static.Serve", {{"filepath", value}});
    FUZZ_CHECK(url && SafeUrl(*url));
    const std::optional<platform::RouteMatch> m = fixed->Match("GET", *url);
    FUZZ_CHECK(m && m->route->action == "Static.Serve");
    FUZZ_CHECK(Param(m->params, "filepath") == value);
  }
  {
    const std::optional<std::string> url = fixed->Reverse("App.Index", {{"q", value}});
    FUZZ_CHECK(url && SafeUrl(*url));
    const size_t question = url->find('?');
    FUZZ_CHECK(question != std::string::npos);
    const std::optional<platform::RouteMatch> m = fixed->Match("GET", url->substr(0, question));
    FUZZ_CHECK(m && m->route->action == "App.Index");
    platform::Params query;
    platform::AddFormEncoded(url->substr(question + 1), &query);
    FUZZ_CHECK(platform::BindText(query, "q") == value);
  }
  return 0;
}
