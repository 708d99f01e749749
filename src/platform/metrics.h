#pragma once
// The server's counters, for GET /metrics (Prometheus text format 0.0.4).
//
//   mailweb_requests_total{action,status}          counter
//   mailweb_request_duration_seconds{action}       histogram
//   mailweb_backend_runs_total{command}            counter
//   mailweb_backend_failures_total{command}        counter
//   mailweb_backend_answers_total{command,outcome} counter
//   mailweb_backend_duration_seconds{command}      histogram
//   mailweb_open_connections                       gauge
//   mailweb_worker_queue_length                    gauge
//   mailweb_sign_in_failures_total                 counter
//   mailweb_sign_in_throttled_total                counter
//
// One Metrics object belongs to one server (Site::metrics). Its names are
// fixed when it is made: the actions of the route table (plus "none" for
// requests no route took, and the frame's own "healthz" and "metrics"), and
// the backend commands below (plus "other") and the names of their
// answers (plus "other"), so that recording is a few relaxed atomic
// additions and never allocates.
//
// A failure is a run that did not start, was ended by a signal or exited
// with a status its caller does not take as an answer; an answer is a
// non-zero exit status the caller named (proc::Answer: user-db's 1 is
// "not_found"), counted under its name and not as a failure.
//
// Thread safety: every member may be called from any thread at once, once
// SetGauges (start-up only) is done.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run_observer.h"

namespace platform {

// A histogram of durations with the usual Prometheus buckets, from 5 ms to
// 10 s.
class DurationHistogram {
 public:
  static constexpr std::array<double, 11> kBounds = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};

  void Observe(double seconds);
  // Appends the _bucket, _sum and _count lines of `name` with `labels`
  // ("action=\"App.Index\"", already escaped) to `out`.
  void Render(const std::string& name, const std::string& labels, std::string* out) const;

 private:
  std::array<std::atomic<uint64_t>, kBounds.size()> buckets_{};  // not cumulative
  std::atomic<uint64_t> count_{0};
  std::atomic<uint64_t> micros_{0};  // the sum, in microseconds
};

class Metrics final : public RunObserver {
 public:
  // The backend commands counted by name; others count as "other".
  static const std::vector<std::string>& KnownCommands();
  // The answers counted by name (those the adapters name); others count
  // as "other".
  static const std::vector<std::string>& KnownAnswers();

  // `actions`: every action name a request may be counted under
  // (duplicates are fine). "none", "healthz" and "metrics" are added.
  explicit Metrics(const std::vector<std::string>& actions);
  ~Metrics() override;

  // One answered request: `action` (unknown names count as "none"), its
  // status (100 to 599; others count as 599) and how long it took.
  void RequestDone(std::string_view action, int status, double seconds);
  // RunObserver: one finished backend command run.
  void CommandRan(std::string_view command, double seconds, bool ok, std::string_view answer) override;
  void SignInFailed() { sign_in_failures_.fetch_add(1, std::memory_order_relaxed); }
  void SignInThrottled() { sign_in_throttled_.fetch_add(1, std::memory_order_relaxed); }

  // The functions that read the gauges when /metrics is asked; set once by
  // the server before it serves. Unset gauges read 0.
  void SetGauges(std::function<double()> open_connections, std::function<double()> queue_length);

  // The whole exposition, with # HELP and # TYPE lines.
  std::string Render() const;

 private:
  struct Action;
  struct Command;
  Action* FindAction(std::string_view name) const;

  std::vector<std::unique_ptr<Action>> actions_;  // sorted by name
  std::vector<std::unique_ptr<Command>> commands_;  // KnownCommands order, then "other"
  std::atomic<uint64_t> sign_in_failures_{0};
  std::atomic<uint64_t> sign_in_throttled_{0};
  std::function<double()> open_connections_;
  std::function<double()> queue_length_;
};

// A label value escaped for the text format: backslash, double quote and
// line feed as \\, \" and \n.
std::string EscapeLabelValue(std::string_view value);

}  // namespace platform
