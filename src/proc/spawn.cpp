/*
 * Turns a command and three descriptors into a running child, and later into a description of how
 * it ended. openPipe makes close-on-exec pipes whose ends lie above 0, 1 and 2. spawnChild builds
 * argv and a SpawnSetup that maps the given descriptors onto 0, 1 and 2 before posix_spawnp.
 * reapChild waits for that pid and maps the wait status to a Status. Error codes travel as ints
 * and become text only when a Status is built.
 */
#include "proc/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace proc {

namespace {

using platform::Status;

std::string errnoText(int error) { return std::strerror(error); }

// Returns 0 or the errno of fcntl. A descriptor at 0, 1 or 2 is duplicated to the lowest free
// number from 3 up, close-on-exec, and Reset then closes the low original; a descriptor already
// above 2 is left as it is.
int liftAboveStdio(Fd& fd) {
  if (fd.get() > 2) return 0;
  const int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return errno;
  fd.Reset(lifted);
  return 0;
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

  // The server ignores SIGPIPE, and ignored signals would otherwise be
  // inherited; a blocked mask would be too. Returns 0 or an errno value.
  int Prepare(int in, int out, int err) {
    if (!actions_ok_ || !attr_ok_) return ENOMEM;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, in, 0)) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, out, 1)) return e;
    if (int e = ::posix_spawn_file_actions_adddup2(&actions_, err, 2)) return e;
    // The dup2 actions come first, so 0, 1 and 2 are in place before every descriptor from 3 up,
    // the pipe ends among them, is closed in the child.
    if (int e = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) return e;
    sigset_t defaults;
    sigset_t mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    if (int e = ::posix_spawnattr_setsigdefault(&attr_, &defaults)) return e;
    if (int e = ::posix_spawnattr_setsigmask(&attr_, &mask)) return e;
    // The default set and the mask apply only while these flags are set.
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

}  // namespace

Status openPipe(Pipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Status::Error("pipe: " + errnoText(errno));
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  int error = liftAboveStdio(pipe.read);
  // The write end is lifted only when the read end was, and on either failure both ends are
  // closed.
  if (error == 0) error = liftAboveStdio(pipe.write);
  if (error != 0) {
    pipe.read.Reset();
    pipe.write.Reset();
    return Status::Error("pipe: " + errnoText(error));
  }
  return Status::OK();
}

Status spawnChild(const std::string& command, const std::vector<std::string>& args, int in, int out, int err,
                  pid_t* pid) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(command.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  int error = setup.Prepare(in, out, err);
  if (error == 0) {
    error = ::posix_spawnp(pid, command.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  }
  if (error != 0) return Status::Error("exec: \"" + command + "\": " + errnoText(error));
  return Status::OK();
}

Status reapChild(pid_t pid, int* exit_status) {
  if (exit_status != nullptr) *exit_status = -1;
  int status = 0;
  // EINTR repeats the wait; any other error returns "wait: REASON" with *exit_status left at -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Status::Error("wait: " + errnoText(errno));
  }
  if (WIFEXITED(status)) {
    if (exit_status != nullptr) *exit_status = WEXITSTATUS(status);
    if (WEXITSTATUS(status) == 0) return Status::OK();
    return Status::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string text = std::string("signal: ") + ::strsignal(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return Status::Error(std::move(text));
  }
  // A status that is neither an exit nor a signal is reported as its raw number.
  return Status::Error("wait status " + std::to_string(status));
}

}  // namespace proc
