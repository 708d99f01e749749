/*
 * Holds the failure-counting rule that both engines apply and picks the engine. Each engine's
 * RecordFailure writes what NextFailure computes, with KeepUntil as the row's purge time. A check
 * reads a stored row through StateAt, and OpenStateStore chooses PostgreSQL or SQLite from the
 * configuration.
 */
#include <algorithm>

#include "platform/state_store.h"

namespace platform {

FailureRecord NextFailure(const std::optional<FailureRecord>& old, int64_t now, const FailurePolicy& policy) {
  FailureRecord r = old.value_or(FailureRecord{0, now, 0, 0});
  if (now - r.window_start >= policy.window) {
    // A quiet window after the last block: the next block starts short again.
    if (now - r.blocked_until >= policy.window) r.delay = 0;
    r.failures = 0;
    r.window_start = now;
  }
  r.failures += 1;
  if (policy.threshold > 0 && r.failures >= policy.threshold) {
    const int64_t max_delay = std::max<int64_t>(policy.max_delay, 0);
    // Doubling stops before it can pass the cap: with first_delay 60 and max_delay 900 the delays
    // go 60, 120, 240, 480, then 900 because 480 > 450, and they stay at 900.
    r.delay = r.delay <= 0 ? policy.first_delay : (r.delay > max_delay / 2 ? max_delay : r.delay * 2);
    r.delay = std::clamp<int64_t>(r.delay, 0, max_delay);
    r.blocked_until = now + r.delay;
  }
  return r;
}

FailureState StateAt(const FailureRecord& record, int64_t now, int64_t window) {
  FailureState state;
  state.failures = now - record.window_start < window ? record.failures : 0;
  state.blocked_until = record.blocked_until;
  return state;
}

int64_t KeepUntil(const FailureRecord& record, int64_t window) {
  // After this time both of NextFailure's resets would fire, because a whole window has passed
  // since the window began and since the block ended.
  return std::max(record.window_start, record.blocked_until) + std::max<int64_t>(window, 0);
}

Status OpenStateStore(const Config& config, std::unique_ptr<StateStore>* out) {
  if (auto url = config.String("state.url"); url && !url->empty()) return OpenPostgresStateStore(*url, out);
  return OpenSqliteStateStore(config.StringOr("state.path", "var/state.db"), out);
}

}  // namespace platform
