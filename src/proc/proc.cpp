#include "proc/proc.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log.h"

extern char** environ;

namespace proc {

namespace {

using platform::Status;

std::string ErrnoText(int error) { return std::strerror(error); }

// Owns one file descriptor and closes it exactly once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes the descriptor; returns the errno of close, or 0. The descriptor
  // is released even when close reports an error (Linux semantics), so it is
  // never closed twice.
  int Reset(int fd = -1) {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
    fd_ = fd;
    return error;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// A pipe end on 0, 1 or 2 (the server started with one of them closed) could
// be overwritten by the child's dup2 sequence before it is used; move it up.
int LiftAboveStdio(Fd& fd) {
  if (fd.get() > 2) return 0;
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return errno;
  fd.Reset(lifted);
  return 0;
}

// Close-on-exec pipe, so no other child started meanwhile inherits it.
Status OpenPipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::Error("pipe: " + ErrnoText(errno));
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  int error = LiftAboveStdio(pipe.read);
  if (error == 0) error = LiftAboveStdio(pipe.write);
  if (error != 0) return Status::Error("pipe: " + ErrnoText(error));
  return Status::OK();
}

// posix_spawn's file actions and attributes, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child gets the three pipe ends as 0, 1 and 2 and nothing else,
  // SIGPIPE at its default and an empty signal mask (the server ignores
  // SIGPIPE, and ignored signals would otherwise be inherited). Returns 0 or
  // an errno value.
  int Prepare(int in, int out, int err) {
    if (!actions_ok_ || !attr_ok_) return ENOMEM;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, in, 0)) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, out, 1)) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, err, 2)) return e;
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;
    sigset_t defaults;
    sigset_t mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    if (int e = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return e;
    if (int e = ::posix_spawnattr_setsigmask(&attr_, &mask)) return e;
    return ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

// Starts `command` found on PATH with argv = command, args...; no shell.
Status SpawnChild(const std::string& command, const std::vector<std::string>& args, int in, int out,
             int err, pid_t& pid) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(command.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  int error = setup.Prepare(in, out, err);
  if (error == 0) {
    error = ::posix_spawnp(&pid, command.c_str(), setup.actions(), setup.attr(), argv.data(),
                           environ);
  }
  if (error != 0) return Status::Error("exec: \"" + command + "\": " + ErrnoText(error));
  return Status::OK();
}

// Waits for the child, retrying when a signal interrupts the wait, and
// describes how it ended: OK for exit status 0.
Status Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Status::Error("wait: " + ErrnoText(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return Status::OK();
    return Status::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string text = std::string("signal: ") + ::strsignal(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return Status::Error(std::move(text));
  }
  return Status::Error("wait status " + std::to_string(status));
}

// Reads a stream piece by piece through a 4096-byte buffer, the way a
// line-oriented buffered reader does: a piece ends at a line feed (dropped,
// with a carriage return right before it), at a full buffer (the piece is the
// front of a longer line), or at the end of the stream. Remaining data at the
// end of the stream comes as a piece of its own; the read after it returns an
// empty piece with the end condition. The end condition is kept: a stream that
// ended or failed is not read again.
class LineReader {
 public:
  struct Piece {
    std::string_view text;
    bool prefix = false;  // front of a longer line; the next piece goes on
    bool end = false;     // the stream ended (error == 0) or failed
    int error = 0;
  };

  explicit LineReader(int fd) : fd_(fd) {}

  Piece ReadLine() {
    size_t scanned = 0;  // bytes already searched for a line feed
    for (;;) {
      const char* start = buf_.data() + r_;
      const size_t buffered = w_ - r_;
      if (const void* lf = std::memchr(start + scanned, '\n', buffered - scanned)) {
        size_t len = static_cast<const char*>(lf) - start;
        r_ += len + 1;
        if (len > 0 && start[len - 1] == '\r') --len;
        return {std::string_view(start, len)};
      }
      if (ended_) {
        r_ = w_;
        if (buffered > 0) return {std::string_view(start, buffered)};
        return {std::string_view(), false, true, error_};
      }
      if (buffered == buf_.size()) {
        // A '\r' at the very end stays buffered: it may start a "\r\n" that
        // the next read completes.
        size_t len = buffered;
        if (start[len - 1] == '\r') --len;
        r_ += len;
        return {std::string_view(start, len), true};
      }
      scanned = buffered;
      Fill();
    }
  }

 private:
  // Moves buffered data to the front and reads once into the free space.
  void Fill() {
    if (r_ > 0) {
      std::memmove(buf_.data(), buf_.data() + r_, w_ - r_);
      w_ -= r_;
      r_ = 0;
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buf_.data() + w_, buf_.size() - w_);
      if (n > 0) {
        w_ += static_cast<size_t>(n);
        return;
      }
      if (n < 0 && errno == EINTR) continue;
      ended_ = true;
      error_ = n < 0 ? errno : 0;
      return;
    }
  }

  int fd_;
  std::array<char, 4096> buf_;
  size_t r_ = 0;  // start of unread data
  size_t w_ = 0;  // end of unread data
  bool ended_ = false;
  int error_ = 0;
};

}  // namespace

// One run. It lives behind a unique_ptr so the reader threads keep a stable
// address while the Proc that owns it is moved.
struct Proc::Run {
  // One output stream: the parent's read end, its reader and what it got.
  // While the reader runs it is the only one touching `lines` and `error`;
  // the join in Wait hands them over.
  struct Stream {
    Fd fd;
    std::thread reader;
    std::vector<std::string> lines;
    int error = 0;  // how the reader ended: 0 for the end of the stream
  };

  explicit Run(std::string name) : command(std::move(name)) {
    out.lines.reserve(10);
    err.lines.reserve(10);
  }

  Status Start(const std::vector<std::string>& args);
  Status Spawn(const std::vector<std::string>& args);
  Status StartReader(Stream& stream);
  void AbandonStart();
  void ReadLines(Stream& stream);
  void JoinReader(Stream& stream);

  const std::string command;
  Status outcome;  // the start failure, or the outcome of waiting
  bool started = false;
  bool waited = false;
  pid_t pid = -1;
  Fd in;
  Status close_status;  // what the first Close returned
  Stream out;
  Stream err;
};

Status Proc::Run::Start(const std::vector<std::string>& args) {
  if (Status s = Spawn(args); !s.ok()) return s;
  started = true;
  Status s = StartReader(out);
  if (s.ok()) s = StartReader(err);
  if (!s.ok()) AbandonStart();
  return s;
}

// Makes the pipes and starts the child. Only the parent's ends are kept; the
// child's ends close on return, so the readers see the end of a stream as
// soon as the child closes it.
Status Proc::Run::Spawn(const std::vector<std::string>& args) {
  Pipe in_pipe, out_pipe, err_pipe;
  for (Pipe* p : {&in_pipe, &out_pipe, &err_pipe}) {
    if (Status s = OpenPipe(*p); !s.ok()) return s;
  }
  if (Status s = SpawnChild(command, args, in_pipe.read.get(), out_pipe.write.get(),
                            err_pipe.write.get(), pid);
      !s.ok()) {
    return s;
  }
  in = std::move(in_pipe.write);
  out.fd = std::move(out_pipe.read);
  err.fd = std::move(err_pipe.read);
  return Status::OK();
}

Status Proc::Run::StartReader(Stream& stream) {
  try {
    stream.reader = std::thread([this, &stream] { ReadLines(stream); });
  } catch (const std::system_error& e) {
    return Status::Error(std::string("reader thread: ") + e.what());
  }
  return Status::OK();
}

// A reader could not be started: end the child as Wait would, without
// keeping anything, so the run counts as never started. The unread streams
// are closed first, so a child writing to them cannot block the join.
void Proc::Run::AbandonStart() {
  in.Reset();
  for (Stream* s : {&out, &err}) {
    if (!s->reader.joinable()) s->fd.Reset();
  }
  JoinReader(out);
  JoinReader(err);
  out.lines.clear();
  err.lines.clear();
  Reap(pid);
  pid = -1;
  started = false;
}

void Proc::Run::JoinReader(Stream& stream) {
  if (stream.reader.joinable()) stream.reader.join();
  stream.fd.Reset();
}

void Proc::Run::ReadLines(Stream& stream) {
  const bool is_stderr = &stream == &err;
  LineReader reader(stream.fd.get());
  std::string line;
  for (;;) {
    const LineReader::Piece piece = reader.ReadLine();
    platform::log::Info(is_stderr ? "Proc: %s stderr: line chunk: %s"
                                  : "Proc: %s stdout: line chunk: %s",
                        command, piece.text);
    if (piece.end) {
      if (piece.error != 0) {
        platform::log::Error(is_stderr ? "Proc: %s stderr: %s" : "Proc: %s stdout: %s", command,
                             ErrnoText(piece.error));
      }
      stream.error = piece.error;
      break;
    }
    line.append(piece.text);
    if (piece.prefix) continue;
    if (is_stderr) platform::log::Error("Proc: %s: stderr: %s", command, line);
    stream.lines.push_back(std::move(line));
    line.clear();
  }
  // A last line that the stream ended without a line feed, however long.
  if (!line.empty()) {
    if (is_stderr) platform::log::Error("Proc: %s: stderr: %s", command, line);
    stream.lines.push_back(std::move(line));
  }
}

Proc::Proc(std::unique_ptr<Run> run) : run_(std::move(run)) {}

Proc::Proc(Proc&&) noexcept = default;

Proc& Proc::operator=(Proc&& other) noexcept {
  if (this != &other) {
    if (run_ && !run_->waited) Wait();
    run_ = std::move(other.run_);
  }
  return *this;
}

Proc::~Proc() {
  if (run_ && !run_->waited) Wait();
}

Proc Proc::New(std::string command, std::vector<std::string> args) {
  platform::log::Info("Proc: %s %s", command, platform::log::List(args));
  auto run = std::make_unique<Run>(std::move(command));
  if (Status s = run->Start(args); !s.ok()) {
    platform::log::Error("Proc: %s Start failed: %s", run->command, s.message());
    run->outcome = std::move(s);
  }
  return Proc(std::move(run));
}

std::pair<size_t, Status> Proc::WriteString(std::string_view text) {
  if (!run_ || !run_->started) return {0, Status::Error("write: command not started")};
  if (!run_->in) return {0, Status::Error("write: input already closed")};
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(run_->in.get(), text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {written, Status::Error("write: " + ErrnoText(errno))};
    }
    written += static_cast<size_t>(n);
  }
  return {written, Status::OK()};
}

// Closes the input once. Later calls, and calls on a run that never started
// (there is no input to close), return what the first close returned: OK
// unless close itself failed.
Status Proc::Close() {
  if (!run_) return Status::Error("close: no run");
  if (run_->in) {
    if (int error = run_->in.Reset(); error != 0) {
      run_->close_status = Status::Error("close: " + ErrnoText(error));
    }
  }
  return run_->close_status;
}

Status Proc::Wait() {
  if (!run_) return Status::Error("wait: no run");
  Run& run = *run_;
  if (!run.started || run.waited) return run.outcome;
  Close();
  run.JoinReader(run.out);
  run.JoinReader(run.err);
  run.outcome = Reap(run.pid);
  run.waited = true;
  if (!run.outcome.ok()) {
    platform::log::Error("Proc: %s failed: %s", run.command, run.outcome.message());
  }
  return run.outcome;
}

Status Proc::Error() const {
  static const std::string kNoRun;
  const std::string& failure = run_ ? run_->outcome.message() : kNoRun;
  std::string text = command() + " failed: " + failure;
  if (const auto& lines = StderrLines(); !lines.empty()) text += ": " + lines.front();
  return Status::Error(std::move(text));
}

const std::string& Proc::command() const {
  static const std::string kNone;
  return run_ ? run_->command : kNone;
}

const std::vector<std::string>& Proc::StdoutLines() const {
  static const std::vector<std::string> kNone;
  return run_ ? run_->out.lines : kNone;
}

const std::vector<std::string>& Proc::StderrLines() const {
  static const std::vector<std::string> kNone;
  return run_ ? run_->err.lines : kNone;
}

}  // namespace proc
