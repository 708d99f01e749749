/*
 * Plans and carries out the removal of one list's archives. PlanArchiveRemoval reads the list's
 * archivers over REST. For each one it dry-runs the configured command or checks the prototype
 * folder, and collects an ArchiveStep. Any archiver it cannot handle ends the plan with an error
 * before anything is deleted. RemoveArchives then runs the steps in order, a command with the
 * address or a folder removal, and stops at the first failure. RunCommand spawns without a shell
 * and collects standard error through a pipe.
 */
#include "archives.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "archive_folder.h"
#include "mailman.h"

extern char** environ;

namespace mailman3 {

namespace {

namespace fs = std::filesystem;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Runs `command` with `extra` added, without a shell; its standard output
// is dropped and the first line of its standard error becomes the reason
// of a failure.
platform::Status RunCommand(const std::vector<std::string>& command, const std::vector<std::string>& extra) {
  int fds[2];
  // Both ends are close-on-exec. The child gets the write end only as descriptor 2 through the
  // dup2, and that copy does not keep the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return platform::Status::Error("cannot make a pipe");
  Fd read_end(fds[0]), write_end(fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), 2);
  std::vector<char*> argv;
  for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  for (const auto& word : extra) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const std::string& program = command.front();
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close before reading. Otherwise read would never see end of file,
  // because the parent would still hold a writer.
  write_end.Reset();
  if (rc != 0) return platform::Status::Error("cannot run " + program + ": " + std::strerror(rc));
  std::string errors;
  char buf[4096];
  // A read error other than EINTR stops collecting, but the child is still waited for.
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    errors.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return platform::Status::OK();
  std::string reason = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "ended by a signal";
  // Example: standard error "no such list\nmore" with exit 2 gives "exit status 2: no such list".
  const std::string first = errors.substr(0, errors.find('\n'));
  if (!first.empty()) reason += ": " + first;
  return platform::Status::Error(program + " failed: " + reason);
}

}  // namespace

platform::Status PlanArchiveRemoval(RestClient& rest, const Settings& settings, const std::string& list_id,
                                    const std::string& address, std::vector<ArchiveStep>* out) {
  RestResponse r;
  platform::Status st = rest.Get(ListPath(list_id) + "/archivers", &r);
  if (!st.ok()) return st;
  if (!r.ok()) return Failure("reading the list's archivers", r);
  nlohmann::json archivers;
  st = ParseObject(r, &archivers);
  if (!st.ok()) return st;
  // out is cleared only once the archivers are read. A later error leaves the steps collected so
  // far in it.
  out->clear();
  // Each key of the JSON object is an archiver name with its enabled flag. Non-boolean members are
  // skipped.
  for (const auto& [archiver, enabled] : archivers.items()) {
    if (!enabled.is_boolean()) continue;  // http_etag
    // Archives made while the list had the archiver on stay when it is off.
    auto command = settings.archive_commands.find(archiver);
    if (command != settings.archive_commands.end()) {
      // The dry run gets the address and must succeed, so that the real run in RemoveArchives is
      // unlikely to fail halfway.
      st = RunCommand(command->second, {"--dry-run", address});
      if (!st.ok()) {
        return platform::Status::Error("cannot remove the archives of archiver \"" + archiver + "\": the dry run of " +
                                       st.message() + "; nothing was deleted");
      }
      out->push_back({archiver, command->second, ""});
      continue;
    }
    if (archiver == "prototype" && !settings.archive_dir.empty()) {
      // Example: archive_dir "/srv/arch" and address "a@b" give "/srv/arch/prototype/a@b".
      const std::string folder = (fs::path(settings.archive_dir) / "prototype" / address).string();
      st = CheckFolderRemovable(folder);
      if (!st.ok()) {
        return platform::Status::Error("cannot remove the archives of archiver \"prototype\": " + st.message() +
                                       "; nothing was deleted");
      }
      // An empty command marks a folder step, which is how RemoveArchives tells the two kinds
      // apart.
      out->push_back({archiver, {}, folder});
      continue;
    }
    // Reached by any archiver without a command, including prototype when archive_dir is empty.
    return platform::Status::Error("cannot remove the archives of archiver \"" + archiver +
                                   "\" (no archive_command." + archiver +
                                   " in [mailman3]); nothing was deleted");
  }
  return platform::Status::OK();
}

platform::Status RemoveArchives(const std::vector<ArchiveStep>& steps, const std::string& address) {
  for (const auto& step : steps) {
    // Steps already done are not undone when a later one fails.
    platform::Status st = step.command.empty() ? RemoveFolder(step.folder) : RunCommand(step.command, {address});
    if (!st.ok()) return platform::Status::Error("archiver " + step.archiver + ": " + st.message());
  }
  return platform::Status::OK();
}

}  // namespace mailman3
