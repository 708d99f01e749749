/*
 * Runs one backend command: starts it, calls the hook and then writes each input string unchanged
 * (no newline added), then waits; output lines are taken only after a successful wait.
 */
#include "mailman/command.h"

#include "platform/log.h"
#include "proc/proc.h"

namespace mailman {

platform::Status RunCommand(const std::string& command, std::vector<std::string> args,
                            const std::vector<std::string>& input, std::vector<std::string>* out,
                            const std::function<void(size_t)>& before_write) {
  proc::Proc p = proc::Proc::New(command, std::move(args));
  for (size_t i = 0; i < input.size(); ++i) {
    if (before_write) before_write(i);
    p.WriteString(input[i]);  // a failed write shows in Wait's outcome
  }
  if (platform::Status s = p.Wait(); !s.ok()) {
    platform::log::Error("%s", s.message());
    // Logs the wait's message but returns the process's own error, not `s`.
    return p.Error();
  }
  if (out != nullptr) *out = p.StdoutLines();
  return platform::Status::OK();
}

}  // namespace mailman
