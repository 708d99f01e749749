#pragma once
// The state store: what must outlive a request and be shared by every
// instance of the server that serves one site.
//
//   revoked_sessions    session ids ended by sign-out, each kept until the
//                       time its session would have ended anyway, then purged
//   sign_in_failures    failure counters per key ("account:taro",
//                       "address:192.0.2.1") with the time until which the
//                       key is blocked
//   account_links       which directory account ("uid:1001") a typed name
//                       signed in as last, so that every name of one
//                       account counts its failures together
//   change_history      every change made through the site: when, who, from
//                       which address, what (kind, list, detail); entries
//                       older than the retention are purged on write
//
// Two engines: an embedded SQLite file (WAL, busy timeout; the default, for
// one host) and PostgreSQL through libpq (several hosts sharing sessions).
// Both create their tables at open when missing; each table is one
// idempotent statement in the engine's schema list, so a later table (a
// change history) is added there without touching the others.
//
//   std::unique_ptr<platform::StateStore> store;
//   if (Status s = platform::OpenStateStore(config, &store); !s.ok()) ...
//   bool revoked = false;
//   if (Status s = store->IsSessionRevoked(id, now, &revoked); !s.ok()) ... // answer 503
//
// Times are Unix seconds, always given by the caller. Every operation
// answers a Status: an error means the store could not be asked or changed
// (unreachable server, locked or broken file) and the out-values are
// unspecified; callers must then refuse, never guess yes or no. Queries are
// parameterised; keys and ids are data.
//
// Thread safety: a store may be used by any number of threads at once.
// SQLite keeps one connection behind a mutex (the engine writes one at a
// time anyway); PostgreSQL takes a connection per call from a small pool
// and opens another when none is idle.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/config.h"
#include "platform/status.h"

namespace platform {

// How long an account link lasts without a sign-in that renews it: a year.
inline constexpr int64_t kAccountLinkKeep = 366 * 24 * 3600;

// How one key's failures turn into a block.
struct FailurePolicy {
  int64_t threshold = 0;      // failures within the window that start a block; 0: never block
  int64_t window = 900;       // seconds a window of counting lasts, from its first failure
  int64_t first_delay = 60;   // seconds of the first block
  int64_t max_delay = 900;    // each further block doubles the delay, up to this
};

// A key's counter as the store keeps it.
struct FailureRecord {
  int64_t failures = 0;       // failures in the window that began at window_start
  int64_t window_start = 0;
  int64_t blocked_until = 0;  // attempts before this time are refused
  int64_t delay = 0;          // seconds of the last block; 0: none yet
};

// What a check needs to know about a key now.
struct FailureState {
  int64_t failures = 0;       // failures in the current window (0 once it has passed)
  int64_t blocked_until = 0;  // blocked while now < blocked_until
};

// One change made through the site, as the history keeps it.
struct ChangeRecord {
  int64_t id = 0;       // given by the store; a later record has a larger id, never reused
  int64_t at = 0;       // Unix seconds
  std::string uid;      // who made it
  std::string address;  // the client address it came from
  std::string kind;     // "create", "members", "config", "delete" or "forward"
  std::string list;     // the list's name in lower case; empty for forwarding
  std::string detail;   // what changed, as models/change_detail.h writes it
};

// Which records a history page shows. An empty text matches anything.
struct ChangeFilter {
  std::string kind;
  std::string list;
  std::string uid;
  int64_t after_id = 0;  // only records with a larger id
};

class StateStore {
 public:
  virtual ~StateStore() = default;

  // Where the data lives, for the log (never a password).
  virtual std::string Describe() const = 0;

  // Marks `session_id` revoked until `until` (the end of the session's max
  // age), and purges the revocations that have run out at `now`.
  virtual Status RevokeSession(std::string_view session_id, int64_t now, int64_t until) = 0;
  // Whether `session_id` is revoked at `now`.
  virtual Status IsSessionRevoked(std::string_view session_id, int64_t now, bool* revoked) = 0;

  // The counter of `key` as stored: nullopt for a key never seen (or
  // purged). StateAt tells what it means now.
  virtual Status GetFailures(std::string_view key, std::optional<FailureRecord>* out) = 0;
  // Counts one failure of `key` at `now` under `policy` (NextFailure) in one
  // transaction, so concurrent failures from several threads or hosts are
  // all counted; `out` receives the new counter. Purges the counters that
  // can no longer matter at `now`.
  virtual Status RecordFailure(std::string_view key, int64_t now, const FailurePolicy& policy,
                               FailureRecord* out) = 0;
  // Forgets `key`'s counter (a successful sign-in).
  virtual Status ClearFailures(std::string_view key) = 0;

  // Notes at `now` that sign-ins under `key` reach `linked`; a later link
  // of the same key replaces it. Purges the links not renewed within
  // kAccountLinkKeep seconds of `now`.
  virtual Status LinkAccount(std::string_view key, std::string_view linked, int64_t now) = 0;
  // What `key` was last linked to; nullopt when never (or purged).
  virtual Status GetAccountLink(std::string_view key, std::optional<std::string>* out) = 0;

  // Deletes revocations and counters that can no longer matter at `now`
  // (the two writes above already purge their own table).
  virtual Status Purge(int64_t now) = 0;

  // Adds `record` (its id is ignored) to the change history and, in the same
  // transaction, deletes the records made before `purge_before` (0 or less:
  // none). `id` (when not null) receives the new record's id.
  virtual Status RecordChange(const ChangeRecord& record, int64_t purge_before, int64_t* id) = 0;
  // The records that `filter` matches, newest (largest id) first, skipping
  // `offset` of them and at most `limit`.
  virtual Status ListChanges(const ChangeFilter& filter, int64_t offset, int64_t limit,
                             std::vector<ChangeRecord>* out) = 0;
  // The record with `id`; nullopt when there is none (never made, or purged).
  virtual Status GetChange(int64_t id, std::optional<ChangeRecord>* out) = 0;
};

// Opens the store the configuration names: PostgreSQL when `state.url` is
// set (a libpq URL or connection string, "postgresql://mailweb@127.0.0.1:5432/mailweb"),
// else SQLite at `state.path` (default "var/state.db", relative to the
// working directory; its directory is made when missing). Creates the
// tables. The SQLite file and its -wal and -shm files are made mode 0600;
// an existing one that group or others may read is narrowed to its owner's
// bits, with a warning in the log. An error names the engine and the cause;
// start-up stops on it.
Status OpenStateStore(const Config& config, std::unique_ptr<StateStore>* out);
Status OpenSqliteStateStore(const std::string& path, std::unique_ptr<StateStore>* out);
Status OpenPostgresStateStore(const std::string& url, std::unique_ptr<StateStore>* out);

// The counting rule both engines share. A window starts at a key's first
// failure; a failure after it has passed starts a new one. Reaching the
// threshold within a window blocks the key for first_delay, and every
// further failure while the count stays at or above it blocks for twice the
// last delay, up to max_delay. The delay starts afresh only after a whole
// window has passed since the last block ended. `old` is nullopt for a key
// never seen.
FailureRecord NextFailure(const std::optional<FailureRecord>& old, int64_t now, const FailurePolicy& policy);
// The state of `record` at `now` under a window of `window` seconds.
FailureState StateAt(const FailureRecord& record, int64_t now, int64_t window);
// Until when a counter must be kept: after that it holds nothing that
// NextFailure or a check would read.
int64_t KeepUntil(const FailureRecord& record, int64_t window);

}  // namespace platform
