#pragma once
// Runs one backend command as a child process.
//
// A Proc is a passive record of one run, owned by the thread that called New
// (a request thread). New starts the program found on PATH, without a shell,
// with three pipes, and starts one reader thread per output stream; the caller
// writes input with WriteString, then calls Wait, which closes the input,
// joins both readers and only then waits for the process. After Wait the
// caller reads StdoutLines and StderrLines; Error composes the failure text.
//
//   proc::Proc p = proc::Proc::New("mm-members", {"mylist"});
//   p.WriteString("+a@example.ac.jp\t\n");
//   if (platform::Status s = p.Wait(); !s.ok()) {
//     platform::log::Error("%s", s.message());
//     return p.Error();   // "mm-members failed: exit status 1: reason"
//   }
//
// Every run that New began is waited for on every path: the destructor calls
// Wait when the caller did not, so no child is left a zombie and no reader is
// left behind. All of the parent's pipe ends are close-on-exec, and the child
// gets only its three standard descriptors, so concurrent runs never hold
// each other's pipes open.
//
// The process must ignore SIGPIPE (the server and the test programs do so at
// start): a command that exits without reading its input makes writes fail
// with EPIPE, which WriteString reports and callers ignore. The child starts
// with SIGPIPE at its default and an empty signal mask.
//
// Thread safety: a Proc is used by one thread; different Procs share nothing.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace proc {

class Proc {
 public:
  // Logs "Proc: %s %v" and starts `command` with `args` (argv[0] is the
  // command itself). Never fails as a call: a start failure (program not
  // found, not executable, no pipe or thread to be had) is logged as
  // "Proc: %s Start failed: %s", stored, and returned by Wait.
  static Proc New(std::string command, std::vector<std::string> args);

  Proc(Proc&&) noexcept;
  Proc& operator=(Proc&&) noexcept;
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;
  // Waits for the run if the caller did not.
  ~Proc();

  // Writes `text` to the command's standard input, unchanged. Returns the
  // number of bytes written and the write failure, if any; after a start
  // failure nothing is written.
  std::pair<size_t, platform::Status> WriteString(std::string_view text);

  // Closes the standard input so the command sees its end. Wait calls it.
  platform::Status Close();

  // Closes the input, joins the standard-output reader and then the
  // standard-error reader, then waits for the process. Returns OK for exit
  // status 0, "exit status N" for another status, a description for a
  // signal, or the stored start failure at once. Logs a failure as
  // "Proc: %s failed: %s". A second call returns the same outcome.
  platform::Status Wait();

  // The failure to hand on, after Wait returned one: the command, " failed: ",
  // the failure text and, when the command wrote to its standard error,
  // ": " and the first line it wrote there.
  platform::Status Error() const;

  const std::string& command() const;
  // Lines of standard output and standard error, without line ends.
  // Read them only after Wait has returned.
  const std::vector<std::string>& StdoutLines() const;
  const std::vector<std::string>& StderrLines() const;

 private:
  struct Run;
  explicit Proc(std::unique_ptr<Run> run);
  std::unique_ptr<Run> run_;
};

}  // namespace proc
