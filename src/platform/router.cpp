/*
 * Turns the route table's text into Route records (method, path segments, action, quoted
 * arguments), then answers two questions from them. Match walks the routes in table order and
 * compares each percent-decoded request segment with the route's segments. Reverse picks the route
 * to an action that the given parameters fill best and builds its URL, encoding each value so that
 * it stays inside its own segment. Parse builds a complete table before it replaces the target
 * Router.
 */
#include "platform/router.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/text.h"

namespace platform {

namespace {

// Only the first leading slash is dropped. "/" and "" give no parts, so a route to "/" has no
// segments and fits only such a path.
std::vector<std::string_view> SplitPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return {};
  return Split(path, '/');
}

std::string Decode(std::string_view s) { return PercentDecode(s, false); }

// The first two blank-separated words become fields; the rest of the line, less trailing blanks
// and '\r', is the third. So `Static.Serve("public", "x")` stays one field despite its space, and
// "GET /a  App.X  " gives {"GET", "/a", "App.X"}.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size() && fields.size() < 2) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string_view rest = line.substr(i);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.remove_suffix(1);
  if (!rest.empty()) fields.push_back(rest);
  return fields;
}

// "App.Index" or `Static.Serve("public", "x")`.
bool ParseTarget(std::string_view text, Route* route) {
  // The action is the text before '(' and must contain a dot. Arguments are double-quoted strings
  // separated by spaces or commas, with no escapes, so an argument cannot contain a quote.
  size_t paren = text.find('(');
  route->action = std::string(text.substr(0, paren));
  if (route->action.find('.') == std::string::npos) return false;
  if (paren == std::string_view::npos) return true;
  if (text.back() != ')') return false;
  std::string_view inner = text.substr(paren + 1, text.size() - paren - 2);
  size_t i = 0;
  while (i < inner.size()) {
    while (i < inner.size() && (inner[i] == ' ' || inner[i] == ',')) ++i;
    if (i == inner.size()) break;
    if (inner[i] != '"') return false;
    size_t close = inner.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    route->args.emplace_back(inner.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  return true;
}

}  // namespace

std::string EncodePathSegment(std::string_view text) { return PercentEncode(text, "-._~"); }

Status Router::Parse(std::string_view text, Router* router) {
  // Built aside, so that a bad line leaves *router as it was.
  Router parsed;
  int line_number = 0;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    ++line_number;
    auto fields = Fields(line);
    // Fields pushes only non-empty words, so front() is safe here; blank lines and '#' lines are
    // skipped.
    if (fields.empty() || fields[0].front() == '#') continue;
    auto fail = [&](const std::string& why) {
      return Status::Error("routes:" + std::to_string(line_number) + ": " + why + ": " + line);
    };
    if (fields.size() != 3) return fail("expected METHOD PATH TARGET");
    Route route;
    route.line = line_number;
    route.method = std::string(fields[0]);
    route.path = std::string(fields[1]);
    if (route.path.empty() || route.path.front() != '/') return fail("the path must begin with /");
    for (std::string_view part : SplitPath(route.path)) {
      if (!part.empty() && part.front() == ':') {
        route.segments.push_back({RouteSegment::Kind::kParam, std::string(part.substr(1))});
      } else if (!part.empty() && part.front() == '*') {
        route.segments.push_back({RouteSegment::Kind::kRest, std::string(part.substr(1))});
      } else {
        route.segments.push_back({RouteSegment::Kind::kLiteral, std::string(part)});
      }
    }
    // Checks every segment but the last.
    for (size_t i = 0; i + 1 < route.segments.size(); ++i) {
      if (route.segments[i].kind == RouteSegment::Kind::kRest) return fail("*name must be the last segment");
    }
    if (!ParseTarget(fields[2], &route)) return fail("bad target");
    parsed.routes_.push_back(std::move(route));
  }
  *router = std::move(parsed);
  return Status::OK();
}

Status Router::Load(const std::string& path, Router* router) {
  std::ifstream file(path);
  if (!file) return Status::Error("cannot read the route table " + path);
  std::stringstream text;
  text << file.rdbuf();
  return Parse(text.str(), router);
}

std::optional<RouteMatch> Router::Match(std::string_view method, std::string_view raw_path) const {
  auto parts = SplitPath(raw_path);
  for (const Route& route : routes_) {
    // A route for "*" takes any method, and a GET route also takes HEAD.
    if (route.method != "*" && route.method != method && !(method == "HEAD" && route.method == "GET")) continue;
    RouteMatch match{&route, {}};
    bool fits = true;
    size_t i = 0;
    for (const RouteSegment& seg : route.segments) {
      if (seg.kind == RouteSegment::Kind::kRest) {
        std::string rest;
        for (size_t j = i; j < parts.size(); ++j) {
          if (j > i) rest += '/';
          rest += parts[j];
        }
        match.params.emplace_back(seg.text, Decode(rest));
        i = parts.size();
        break;
      }
      if (i >= parts.size()) {
        fits = false;
        break;
      }
      if (seg.kind == RouteSegment::Kind::kLiteral) {
        // Literals are compared decoded, so "/mem%62ers" fits the literal "members".
        if (Decode(parts[i]) != seg.text) {
          fits = false;
          break;
        }
      } else {
        if (parts[i].empty()) {
          fits = false;
          break;
        }
        match.params.emplace_back(seg.text, Decode(parts[i]));
      }
      ++i;
    }
    // A route fits only when it consumed every part, so "/a/b" does not fit "/a".
    if (fits && i == parts.size()) return match;
  }
  return std::nullopt;
}

namespace {

// How many placeholders of `route` the parameters fill, or -1 when one is
// left empty.
int FilledPlaceholders(const Route& route, const Pairs& params) {
  int filled = 0;
  for (const RouteSegment& seg : route.segments) {
    if (seg.kind == RouteSegment::Kind::kLiteral) continue;
    bool given = false;
    for (const auto& p : params) given = given || p.first == seg.text;
    if (!given) return -1;
    ++filled;
  }
  return filled;
}

}  // namespace

std::optional<std::string> Router::Reverse(std::string_view action, const Pairs& params) const {
  const Route* chosen = nullptr;
  // Starting below -1 lets a route with an unfilled placeholder still be chosen when nothing
  // better exists; the strict '>' keeps the first of equal routes.
  int best = -2;
  for (const Route& route : routes_) {
    if (route.action != action) continue;
    int filled = FilledPlaceholders(route, params);
    if (filled > best) {
      chosen = &route;
      best = filled;
    }
  }
  if (chosen != nullptr) {
    const Route& route = *chosen;
    std::vector<bool> used(params.size(), false);
    // Each parameter is used at most once, so two of the same name fill two placeholders in turn;
    // the rest become the query.
    auto take = [&](const std::string& name) -> std::optional<std::string> {
      for (size_t i = 0; i < params.size(); ++i) {
        if (!used[i] && params[i].first == name) {
          used[i] = true;
          return params[i].second;
        }
      }
      return std::nullopt;
    };
    std::string url;
    for (const RouteSegment& seg : route.segments) {
      url += '/';
      if (seg.kind == RouteSegment::Kind::kLiteral) {
        url += seg.text;
      } else if (seg.kind == RouteSegment::Kind::kParam) {
        // A missing value leaves an empty segment.
        url += EncodePathSegment(take(seg.text).value_or(""));
      } else {
        // The value is split on '/' and each piece is encoded, so its slashes stay separators
        // while "?" or a line break are encoded.
        const std::string rest = "/" + take(seg.text).value_or("");
        const auto parts = SplitPath(rest);
        for (size_t i = 0; i < parts.size(); ++i) url += (i > 0 ? "/" : "") + EncodePathSegment(parts[i]);
      }
    }
    // A route with no segments yields "" here, hence "/".
    if (url.empty()) url = "/";
    char sep = '?';
    // Unused parameters follow in their given order, e.g. {{"q","1 2"}} on "/" gives "/?q=1%202".
    for (size_t i = 0; i < params.size(); ++i) {
      if (used[i]) continue;
      url += sep;
      url += PercentEncode(params[i].first) + "=" + PercentEncode(params[i].second);
      sep = '&';
    }
    return url;
  }
  return std::nullopt;
}

}  // namespace platform
