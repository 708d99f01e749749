#pragma once
// Who hears of each backend command run: the runner (proc::Run) reports
// every finished run to the observer of the calling thread, if any.
//
//   ScopedRunObserver scope(site.metrics);   // for one request
//   ... proc::Run(...) anywhere below reports to site.metrics ...
//
// The frame installs its site's observer for the span of each request, so
// that the models and adapters, which run commands without a request at
// hand, need not carry it. The pointer is the calling thread's own and is
// restored when the scope ends; nothing is shared between threads.

#include <string_view>

namespace platform {

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // One run of `command` ended after `seconds`. `ok` when it succeeded (exit
  // status 0) or gave one of its answers; `answer` is that answer's name
  // (proc::Answer, "not_found") for a non-zero exit status the caller took
  // as an answer, else empty. Called on the thread that ran it; must be
  // thread-safe.
  virtual void CommandRan(std::string_view command, double seconds, bool ok, std::string_view answer) = 0;
};

// The observer installed on the calling thread; null when none.
RunObserver* CurrentRunObserver();

// Installs `observer` (may be null) on the calling thread until the scope
// ends, then restores the one before. `observer` must outlive the scope.
class ScopedRunObserver {
 public:
  explicit ScopedRunObserver(RunObserver* observer);
  ~ScopedRunObserver();
  ScopedRunObserver(const ScopedRunObserver&) = delete;
  ScopedRunObserver& operator=(const ScopedRunObserver&) = delete;

 private:
  RunObserver* previous_;
};

}  // namespace platform
