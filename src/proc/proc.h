#pragma once
// Runs one backend command as a child process: proc::Run.
//
// Run starts the program found on PATH, without a shell, with pipes to its
// standard input, output and error, and drives all three from one poll loop
// on the calling thread: the input is written as the command reads it while
// both outputs are read and cut into lines, so a command that writes much
// output before it reads its input never blocks the run. When both outputs
// have ended and the input is written (or refused), the child is waited for.
//
//   proc::Result r = proc::Run("mm-members", {"mylist"}, "+a@example.ac.jp\t\n");
//   if (!r.Outcome.ok()) return r.Failure;   // "mm-members failed: exit status 1: reason"
//   Use(r.StdoutLines);
//
// The runner logs everything about a run, so callers log nothing about it:
//   info  "Proc: %s %v"                       at the start (command, argument list)
//   info  "Proc: %s stdout: line chunk: %s"   each piece of standard output read, in
//   info  "Proc: %s stderr: line chunk: %s"   pieces of at most 4096 bytes, and the empty
//                                             piece that meets the end of each stream
//   error "Proc: %s: stderr: %s"              each whole line of standard error, also
//                                             when the command succeeds; at warn for a
//                                             line that begins with kNotePrefix
//   error "Proc: %s stdout: %s", "Proc: %s stderr: %s"   a stream that could not be read
//   error "Proc: %s Start failed: %s"         the command could not be started
//   error "Proc: %s failed: %s"               any other failure of the run
//   info  "Proc: %s answered %s: %s"          an exit status the caller named as
//                                             one of the command's answers (its
//                                             outcome name, "exit status N")
// Each failure is logged exactly once, here.
//
// Some commands answer through their exit status: user-db exits 1 for "not
// found". The caller names such statuses (`answers`), so that they are
// logged and counted as answers, not as failures:
//
//   static constexpr proc::Answer kNotFound[] = {{1, "not_found"}};
//   proc::Result r = proc::Run("user-db", {address}, {}, kNotFound);
//   if (r.Answered) ... not found; else if (!r.Outcome.ok()) ... could not ask
//
// Resources: every child that started is waited for before Run returns, on
// every path; every pipe end is closed. The parent's pipe ends are
// close-on-exec and the child gets only its descriptors 0, 1 and 2, so
// concurrent runs never hold each other's pipes open. The child starts with
// SIGPIPE at its default and an empty signal mask.
//
// The process must ignore SIGPIPE (the server and the test programs do so at
// start): input to a command that has stopped reading then fails with EPIPE,
// which the runner takes quietly; the outcome is the command's own.
//
// Every finished run (started or not) is also reported to the calling
// thread's platform::RunObserver, when one is installed (run_observer.h):
// the server counts runs, failures, answers and durations per command that
// way.
//
// Thread safety: Run uses no thread of its own and shares nothing between
// runs; any number of threads may call it at once.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace proc {

// What one run of a backend command came to.
struct Result {
  // OK for exit status 0. Otherwise "exit status N"; "signal: NAME" (with
  // " (core dumped)") for a command ended by a signal; the start failure
  // ("exec: \"NAME\": REASON", "pipe: REASON"); or, for a command that
  // exited with 0 but whose output could not be read whole, the reading
  // failure ("stdout: REASON", "stderr: REASON", "poll: REASON").
  platform::Status Outcome;
  // The lines of standard output and standard error, in order, without their
  // line ends ("\n" or "\r\n"); a last line without a line feed is kept
  // whatever its length. Kept also when the run failed; empty when the
  // command did not start.
  std::vector<std::string> StdoutLines;
  std::vector<std::string> StderrLines;
  // The failure to hand on to callers and users: OK when Outcome is;
  // otherwise the command, " failed: ", Outcome's text and, when the command
  // wrote to its standard error, ": " and the first line it wrote there.
  platform::Status Failure;
  // The exit status when the command exited by itself; -1 when it did not
  // start or was ended by a signal.
  int ExitStatus = -1;
  // True when ExitStatus is one of the caller's `answers`. Outcome and
  // Failure still say "exit status N" (so a caller that only looks at
  // Outcome takes it as a failure), but the run was logged at info and
  // counted as an answer, not as a failure.
  bool Answered = false;
};

// A non-zero exit status that is one of a command's answers, not its
// failure, and the answer's name for the log and the metrics
// ("not_found"; platform::Metrics counts the names it knows).
struct Answer {
  int status;
  std::string_view outcome;
};

// A line of standard error that begins with this is a note (the command
// works, in a lesser way, and says why), not a reason for a failure.
inline constexpr std::string_view kNotePrefix = "note: ";

// Runs `command` (found on PATH; argv[0] is the command itself) with `args`,
// each passed as it stands, writing `input` to its standard input byte for
// byte and then closing it. Blocks until the command has ended; there is no
// time limit. Never throws for a failing command: every failure is in the
// Result, and logged once. An exit status listed in `answers` (the caller
// keeps the list alive for the call) is an answer: see Result::Answered.
Result Run(const std::string& command, const std::vector<std::string>& args, std::string_view input = {},
           std::span<const Answer> answers = {});

}  // namespace proc
