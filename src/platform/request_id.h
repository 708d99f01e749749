#pragma once
// The request id: a short random name for one request, shown on its error
// page, sent in its X-Request-Id header and written in front of every log
// line of that request, so that a member's report leads to the log lines.
//
//   ScopedRequestId scope(NewRequestId());   // for one request, in Handle
//   ... log::Error(...) anywhere below carries the id ...
//
// The id of the calling thread is its own: set and restored by the scope,
// never shared between threads (a request runs on one thread, its backend
// commands included).

#include <string>
#include <string_view>

namespace platform {

// 12 characters of an alphabet without look-alikes (digits 2-9 and the
// capital letters but I and O): 60 random bits from libsodium, easy to read
// out on the telephone. Thread-safe.
std::string NewRequestId();

// The id installed on the calling thread; empty outside a request.
std::string_view CurrentRequestId();

// Installs `id` on the calling thread until the scope ends, then restores
// the one before.
class ScopedRequestId {
 public:
  explicit ScopedRequestId(std::string id);
  ~ScopedRequestId();
  ScopedRequestId(const ScopedRequestId&) = delete;
  ScopedRequestId& operator=(const ScopedRequestId&) = delete;

 private:
  std::string id_;
  std::string previous_;
};

}  // namespace platform
