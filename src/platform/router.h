#pragma once
// The route table (conf/routes): one route a line, "METHOD PATH TARGET".
//
//   GET   /                    App.Index
//   POST  /members/:mlname     App.MembersDo
//   GET   /public/*filepath    Static.Serve("public")
//
// In PATH, ":name" matches one non-empty segment and "*name" the rest of the
// path; their values are percent-decoded. TARGET is "Controller.Action",
// optionally with quoted arguments. Matching goes in table order; the first
// route that fits wins. Reverse routing turns an action and its parameters
// back into a URL: a parameter fills the placeholder of its name, encoded as
// a path segment, so that no value can change the path, add a query or put
// a line break into a header; other parameters become the query.
//
//   router.Match("POST", "/members/a%2Fb") -> App.MembersDo, {mlname: "a/b"}
//   router.Reverse("App.MembersDo", {{"mlname", "a/b?x"}}) -> "/members/a%2Fb%3Fx"
//   router.Reverse("App.Index", {{"q", "1 2"}})           -> "/?q=1%202"
//
// A Router is built once at start and only read afterwards.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pairs.h"
#include "platform/status.h"

namespace platform {

struct RouteSegment {
  enum class Kind { kLiteral, kParam, kRest };
  Kind kind;
  std::string text;  // the literal, or the placeholder's name
};

struct Route {
  std::string method;  // "GET", "POST", ... or "*" for any
  std::string path;    // as written in the table
  std::vector<RouteSegment> segments;
  std::string action;               // "App.Index", "Static.Serve"
  std::vector<std::string> args;    // the target's quoted arguments
  int line = 0;                     // line of the table, for messages
};

struct RouteMatch {
  const Route* route = nullptr;
  Pairs params;  // placeholder name -> decoded value
};

class Router {
 public:
  // Parses a route table. An unreadable line is an error naming it.
  static Status Parse(std::string_view text, Router* router);
  // Reads and parses the file at `path`; a missing file is an error.
  static Status Load(const std::string& path, Router* router);

  // The first route for `method` (HEAD also matches GET routes) whose path
  // fits `raw_path` (the path as sent, still percent-encoded, no query).
  std::optional<RouteMatch> Match(std::string_view method, std::string_view raw_path) const;

  // The URL of the route to `action` that `params` fill best: of the routes
  // whose placeholders they all fill, the first with the most placeholders;
  // else the first route to it. nullopt when no route leads to `action`.
  std::optional<std::string> Reverse(std::string_view action, const Pairs& params = {}) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~.
std::string EncodePathSegment(std::string_view text);

}  // namespace platform
