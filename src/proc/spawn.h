#pragma once
// Starting and reaping the child of one run. Package-internal (proc.cpp).
//
// Thread safety: every function works only on what it is given; any number
// of threads may start and reap children at once.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"
#include "proc/fd.h"

namespace proc {

struct Pipe {
  Fd read;
  Fd write;
};

// Makes a close-on-exec pipe, so no child started meanwhile by another run
// inherits it, with both ends above 0, 1 and 2 (a server started with one of
// those closed would otherwise see a child's dup2 overwrite an end). On
// failure returns "pipe: REASON" and `pipe` holds nothing open.
platform::Status openPipe(Pipe& pipe);

// Starts `command` found on PATH with argv = command, args..., no shell, in
// the server's environment and working directory. The child gets `in`, `out`
// and `err` as 0, 1 and 2 and no other descriptor, SIGPIPE at its default and
// an empty signal mask. The caller keeps ownership of the three descriptors.
// Returns "exec: \"COMMAND\": REASON" when the child could not be started;
// on success `*pid` is the child, which the caller must reap.
platform::Status spawnChild(const std::string& command, const std::vector<std::string>& args, int in, int out,
                            int err, pid_t* pid);

// Waits for child `pid` (retrying when a signal interrupts the wait) and
// describes how it ended: OK for exit status 0, "exit status N",
// "signal: NAME" with " (core dumped)" when it dumped core. `*exit_status`
// (when given) is the exit status, or -1 when the child did not exit by
// itself.
platform::Status reapChild(pid_t pid, int* exit_status = nullptr);

// Reaps a started child when the run is left by an unexpected path (an
// exception), so no zombie is left behind. Release() hands the child back to
// the normal path.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ > 0) reapChild(pid_);
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  pid_t Release() { return std::exchange(pid_, -1); }

 private:
  pid_t pid_;
};

}  // namespace proc
