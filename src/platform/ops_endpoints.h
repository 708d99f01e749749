#pragma once
// The frame's own paths for operators, answered ahead of the route table:
//
//   GET /healthz          200 "ok": the server takes requests
//   GET /healthz?deep=1   also asks the state store and each backend engine
//                         with a cheap read; 503 with one line per failed
//                         check ("state store: ...", "mm-lists: ..."); then,
//                         either way, one line per note of a check
//                         ("mm-lists: note: ...")
//   GET /metrics          the counters (metrics.h), Prometheus text format
//
// Each is limited to the clients of its setting: `http.health_allow`
// (default empty: every client), `http.health_deep_allow` for the deep
// check on top of it (default "127.0.0.1, ::1": it starts backend commands,
// so this host only) and `http.metrics_allow` (default "127.0.0.1, ::1"),
// comma-separated addresses and CIDR blocks of the client as ClientAddress
// sees it (every X-Forwarded-For header, right to left, only from
// `http.trusted_proxies`). A request that carries X-Forwarded-For or
// Forwarded, of any value, empty too, but comes from a peer that is not a
// trusted proxy was relayed by a proxy nobody vouches for: its client is
// unknown and only an empty list admits it. A refused client gets 404, as
// for a path that is not there. Other methods than GET and HEAD get 405.
//
// Thread-safe; the deep check blocks on backend commands like any action.

#include <optional>
#include <string>

#include "platform/pipeline.h"
#include "platform/status.h"

namespace platform {

// The answer when `request` asks for one of the paths above, with the name
// it is counted under in `*action` ("healthz", "metrics"); nullopt for every
// other path.
std::optional<HttpResponse> ServeOps(const Site& site, const HttpRequest& request, std::string* action);

// What the deep check found: a line per failed check and a line per note.
struct DeepHealth {
  std::string failed;
  std::string notes;
};
// Runs the deep check's checks now, on the calling thread.
DeepHealth CheckDeepHealth(const Site& site);
// Runs them and logs what they found: error per failure, one line per note
// (warn when `notes_are_warnings`, as on a production site, where a note
// such as a stand-in engine needs an operator; info elsewhere, where the
// local backend is the expected one), info "mailweb: health at start: ok"
// when all is well.
void LogHealthAtStart(const Site& site, bool notes_are_warnings);

// The defaults of http.metrics_allow and http.health_deep_allow.
inline constexpr const char* kMetricsAllowDefault = "127.0.0.1, ::1";
inline constexpr const char* kHealthDeepAllowDefault = "127.0.0.1, ::1";

// The deep health check's commands, each a harmless read: a list nobody
// made ("--check-exist" answers nothing, exit 0) and an address in a
// reserved domain that no directory holds (no lines).
inline constexpr const char* kHealthList = "mailweb-healthz";
inline constexpr const char* kHealthAddress = "mailweb-healthz@example.invalid";

}  // namespace platform
