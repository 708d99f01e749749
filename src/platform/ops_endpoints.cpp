/*
 * Answers /healthz and /metrics before routing: ServeOps splits the target, names the action,
 * checks the client against that path's allow list and the method, then renders the metrics or
 * runs CheckDeepHealth. The deep check asks the state store with a session lookup and calls every
 * registered health check, gathering failures and notes as newline-ended lines that both the HTTP
 * answer and LogHealthAtStart use.
 */
#include "platform/ops_endpoints.h"

#include <chrono>
#include <exception>

#include "platform/client_address.h"
#include "platform/log.h"
#include "platform/metrics.h"
#include "platform/params.h"

namespace platform {

namespace {

HttpResponse Text(int status, std::string body, const char* type = "text/plain; charset=utf-8") {
  HttpResponse r;
  r.status = status;
  r.headers.emplace("Content-Type", type);
  r.headers.emplace("Cache-Control", "no-store");
  r.body = std::move(body);
  return r;
}

// Whether the client, as ClientAddress reads it (every X-Forwarded-For
// header of a trusted proxy, right to left), is in `allow`. A proxy header
// of any value, an empty one too, from a peer nobody trusts makes the client
// unknown: only an empty list admits it.
bool Admitted(const Site& site, const Request& request, const std::string& allow) {
  if (allow.empty()) return true;
  if (!FromTrustedProxy(request, *site.config) &&
      (request.headers.count("X-Forwarded-For") > 0 || request.headers.count("Forwarded") > 0)) {
    return false;
  }
  return InNets(ClientAddress(request, *site.config), allow);
}

// Whether the query asks for the deep check: deep=1, yes, true, on...
bool WantsDeep(std::string_view query) {
  Params params;
  AddFormEncoded(query, &params);
  return BindBool(BindText(params, "deep"));
}

}  // namespace

DeepHealth CheckDeepHealth(const Site& site) {
  DeepHealth health;
  std::string& failed = health.failed;
  if (site.store != nullptr) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    bool revoked = false;
    // The answer in `revoked` is not used: only whether the store can be asked at all counts, with
    // "healthz" and the current time as the lookup.
    if (Status s = site.store->IsSessionRevoked("healthz", now, &revoked); !s.ok()) {
      failed += "state store: " + s.message() + "\n";
    }
  }
  for (const auto& [name, check] : site.actions.health_checks()) {
    Status s = Status::Error("failed");
    std::vector<std::string> notes;
    try {
      // A check that throws a std::exception counts as failed with the exception's text as its
      // message; notes it gathered before the throw are still reported.
      s = check(&notes);
    } catch (const std::exception& e) {
      s = Status::Error(e.what());
    }
    if (!s.ok()) failed += name + ": " + s.message() + "\n";
    for (auto& note : notes) health.notes += name + ": " + note + "\n";
  }
  // One line each, whatever a reason held.
  for (std::string* text : {&health.failed, &health.notes}) {
    for (char& ch : *text) {
      if (ch == '\r') ch = ' ';
    }
  }
  return health;
}

void LogHealthAtStart(const Site& site, bool notes_are_warnings) {
  const DeepHealth health = CheckDeepHealth(site);
  auto each_line = [](const std::string& text, auto log) {
    // Every line in these texts ends in "\n", as CheckDeepHealth builds them, so the last find
    // lands on the final newline and start then equals the size.
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      log(std::string_view(text).substr(start, end - start));
    }
  };
  each_line(health.failed, [](std::string_view line) { log::Error("mailweb: health at start: %s", line); });
  each_line(health.notes, [notes_are_warnings](std::string_view line) {
    if (notes_are_warnings) {
      log::Warn("mailweb: health at start: %s", line);
    } else {
      log::Info("mailweb: health at start: %s", line);
    }
  });
  if (health.failed.empty() && health.notes.empty()) log::Info("mailweb: health at start: ok");
}

std::optional<HttpResponse> ServeOps(const Site& site, const HttpRequest& http, std::string* action) {
  const std::string_view target = http.target;
  const size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  const bool health = path == "/healthz";
  if (!health && path != "/metrics") return std::nullopt;
  *action = health ? "healthz" : "metrics";

  // A Request with the method, headers and peer address is built for the client-address checks.
  Request request;
  request.method = http.method;
  request.headers = http.headers;
  request.remote_addr = http.remote_addr;
  // The action is already named here, so the caller gets it for the 404 and 405 answers as well.
  if (!Admitted(site, request, health ? site.health_allow : site.metrics_allow)) return Text(404, "Not Found\n");
  if (http.method != "GET" && http.method != "HEAD") {
    HttpResponse r = Text(405, "Method Not Allowed\n");
    r.headers.emplace("Allow", "GET, HEAD");
    return r;
  }
  if (!health) {
    // A site without a Metrics object answers 200 with an empty body.
    return Text(200, site.metrics != nullptr ? site.metrics->Render() : std::string(),
                "text/plain; version=0.0.4; charset=utf-8");
  }
  if (!WantsDeep(query)) return Text(200, "ok\n");
  // The deep check starts backend commands: only for its own short list.
  if (!Admitted(site, request, site.health_deep_allow)) return Text(404, "Not Found\n");
  const DeepHealth deep = CheckDeepHealth(site);
  // Notes follow the failures in a 503 and follow "ok" in a 200.
  if (!deep.failed.empty()) return Text(503, deep.failed + deep.notes);
  return Text(200, "ok\n" + deep.notes);
}

}  // namespace platform
