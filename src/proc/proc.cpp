#include "proc/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/log.h"
#include "platform/run_observer.h"
#include "platform/worker_pool.h"
#include "proc/fd.h"
#include "proc/pieces.h"
#include "proc/spawn.h"

namespace proc {

namespace {

using platform::Status;

std::string errnoText(int error) { return std::strerror(error); }

// One output stream of the child: the parent's read end, the pieces not yet
// taken, the line being put together and the lines collected.
class OutputStream {
 public:
  OutputStream(const std::string& command, bool is_stderr, Fd fd, std::vector<std::string>* lines)
      : command_(command), is_stderr_(is_stderr), fd_(std::move(fd)), lines_(lines) {}

  bool open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }
  // How the stream ended: 0 for its end, else the errno of the failed read.
  int error() const { return error_; }

  // Reads once (poll said the stream is readable or has hung up) and takes
  // every whole piece; at the end of the stream, or when the read fails,
  // finishes the stream and closes it.
  void ReadOnce() {
    const std::span<char> room = buffer_.Room();
    const ssize_t n = ::read(fd_.get(), room.data(), room.size());
    if (n > 0) {
      buffer_.Added(static_cast<size_t>(n));
      while (auto piece = buffer_.Next()) Take(*piece);
      return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    Finish(n < 0 ? errno : 0);
  }

  // Ends the stream: `error` is 0 at its end, else why it cannot be read.
  void Finish(int error) {
    if (auto piece = buffer_.Rest()) Take(*piece);
    platform::log::Info(is_stderr_ ? "Proc: %s stderr: line chunk: %s" : "Proc: %s stdout: line chunk: %s",
                        command_, std::string_view());
    if (error != 0) {
      platform::log::Error(is_stderr_ ? "Proc: %s stderr: %s" : "Proc: %s stdout: %s", command_,
                           errnoText(error));
    }
    error_ = error;
    // A last line that the stream ended without a line feed, however long.
    if (!line_.empty()) EndLine();
    fd_.Reset();
  }

 private:
  void Take(const PieceBuffer::Piece& piece) {
    platform::log::Info(is_stderr_ ? "Proc: %s stderr: line chunk: %s" : "Proc: %s stdout: line chunk: %s",
                        command_, piece.text);
    line_.append(piece.text);
    if (!piece.prefix) EndLine();
  }

  void EndLine() {
    if (is_stderr_ && line_.starts_with(kNotePrefix)) {
      platform::log::Warn("Proc: %s: stderr: %s", command_, line_);
    } else if (is_stderr_) {
      platform::log::Error("Proc: %s: stderr: %s", command_, line_);
    }
    lines_->push_back(std::move(line_));
    line_.clear();
  }

  const std::string& command_;
  const bool is_stderr_;
  Fd fd_;
  PieceBuffer buffer_;
  std::string line_;
  std::vector<std::string>* lines_;
  int error_ = 0;
};

// The child's standard input: writes `input` as far as the pipe takes it
// without blocking, and closes the pipe when all is written or the command
// no longer reads (the write failure is the command's business; its outcome
// tells).
class InputStream {
 public:
  // `fd` is non-blocking when there is input; without input it is closed at
  // once.
  InputStream(Fd fd, std::string_view input) : fd_(std::move(fd)), input_(input) {
    if (input_.empty()) fd_.Reset();
  }

  bool open() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  // Stops writing: the command sees the end of its input.
  void Close() { fd_.Reset(); }

  void WriteOnce() {
    const ssize_t n = ::write(fd_.get(), input_.data(), input_.size());
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN) fd_.Reset();
      return;
    }
    input_.remove_prefix(static_cast<size_t>(n));
    if (input_.empty()) fd_.Reset();
  }

 private:
  Fd fd_;
  std::string_view input_;
};

// Moves the input and both outputs along until both outputs have ended and
// the input is closed. Returns OK, or the poll failure after which nothing
// more can be read or written (the streams are then finished with that
// failure and the input closed).
Status Pump(InputStream& in, OutputStream& out, OutputStream& err) {
  for (;;) {
    pollfd fds[3];
    nfds_t n = 0;
    OutputStream* readers[3] = {};
    if (out.open()) readers[n] = &out, fds[n++] = {out.fd(), POLLIN, 0};
    if (err.open()) readers[n] = &err, fds[n++] = {err.fd(), POLLIN, 0};
    const nfds_t n_readers = n;
    if (in.open()) fds[n++] = {in.fd(), POLLOUT, 0};
    if (n == 0) return Status::OK();
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      in.Close();  // so the wait that follows cannot hang on a reading child
      for (nfds_t i = 0; i < n_readers; ++i) readers[i]->Finish(error);
      return Status::Error("poll: " + errnoText(error));
    }
    for (nfds_t i = 0; i < n_readers; ++i) {
      if (fds[i].revents != 0) readers[i]->ReadOnce();
    }
    if (n > n_readers && fds[n_readers].revents != 0) in.WriteOnce();
  }
}

// The failure to hand on: the command, " failed: ", the outcome and the
// first line of standard error.
Status composeFailure(const std::string& command, const Result& result) {
  if (result.Outcome.ok()) return Status::OK();
  std::string text = command + " failed: " + result.Outcome.message();
  if (!result.StderrLines.empty()) text += ": " + result.StderrLines.front();
  return Status::Error(std::move(text));
}

// Starts the child and runs it to its end; the start failure, if any, is
// returned with `*started` false.
Status runChild(const std::string& command, const std::vector<std::string>& args, std::string_view input,
                Result* result, bool* started) {
  *started = false;
  Pipe in_pipe, out_pipe, err_pipe;
  for (Pipe* p : {&in_pipe, &out_pipe, &err_pipe}) {
    if (Status s = openPipe(*p); !s.ok()) return s;
  }
  // Only the parent's end: the child's end is a file description of its own
  // and stays blocking.
  if (!input.empty() && ::fcntl(in_pipe.write.get(), F_SETFL, O_NONBLOCK) != 0) {
    return Status::Error("pipe: " + errnoText(errno));
  }
  pid_t pid = -1;
  if (Status s = spawnChild(command, args, in_pipe.read.get(), out_pipe.write.get(), err_pipe.write.get(), &pid);
      !s.ok()) {
    return s;
  }
  *started = true;
  // Declared before the streams, so on an unexpected exit (an exception)
  // their pipes close before the child is reaped: a child still writing
  // then gets EPIPE instead of blocking the wait.
  ChildGuard child(pid);
  // Only the parent's ends stay open, so each stream ends as soon as the
  // child closes it.
  in_pipe.read.Reset();
  out_pipe.write.Reset();
  err_pipe.write.Reset();

  InputStream in(std::move(in_pipe.write), input);
  OutputStream out(command, false, std::move(out_pipe.read), &result->StdoutLines);
  OutputStream err(command, true, std::move(err_pipe.read), &result->StderrLines);
  const Status pumped = Pump(in, out, err);
  // The child is waited for only after both outputs have ended.
  Status outcome = reapChild(child.Release(), &result->ExitStatus);
  if (!outcome.ok()) return outcome;
  // An output that could not be read whole is not the success it claims.
  if (!pumped.ok()) return pumped;
  if (out.error() != 0) return Status::Error("stdout: " + errnoText(out.error()));
  if (err.error() != 0) return Status::Error("stderr: " + errnoText(err.error()));
  return Status::OK();
}

// The caller's answer for `result`'s exit status, or null.
const Answer* answerFor(const Result& result, std::span<const Answer> answers) {
  if (result.ExitStatus <= 0) return nullptr;
  for (const Answer& a : answers) {
    if (a.status == result.ExitStatus) return &a;
  }
  return nullptr;
}

}  // namespace

Result Run(const std::string& command, const std::vector<std::string>& args, std::string_view input,
           std::span<const Answer> answers) {
  platform::log::Info("Proc: %s %s", command, platform::log::List(args));
  const auto start = std::chrono::steady_clock::now();
  Result result;
  result.StdoutLines.reserve(10);
  result.StderrLines.reserve(10);
  bool started = false;
  {
    platform::BlockingRegion waiting_for_the_command;
    result.Outcome = runChild(command, args, input, &result, &started);
  }
  const Answer* answer = answerFor(result, answers);
  result.Answered = answer != nullptr;
  if (answer != nullptr) {
    platform::log::Info("Proc: %s answered %s: %s", command, answer->outcome, result.Outcome.message());
    result.Failure = composeFailure(command, result);
  } else if (!result.Outcome.ok()) {
    if (started) {
      platform::log::Error("Proc: %s failed: %s", command, result.Outcome.message());
    } else {
      platform::log::Error("Proc: %s Start failed: %s", command, result.Outcome.message());
    }
    result.Failure = composeFailure(command, result);
  }
  if (platform::RunObserver* observer = platform::CurrentRunObserver()) {
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    observer->CommandRan(command, took.count(), result.Outcome.ok() || answer != nullptr,
                         answer != nullptr ? answer->outcome : std::string_view());
  }
  return result;
}

}  // namespace proc
