// mailweb-mailhost [--min-uid N]: the mail host's side of ssh-command-local,
// run by sshd as the forced command of the web server's key:
//
//   command="/usr/local/sbin/mailweb-mailhost --min-uid 1000",restrict ssh-ed25519 AAAA... mailweb
//
// It reads the request from SSH_ORIGINAL_COMMAND, "USER load FILE" or "USER
// save FILE" with FILE ".forward" or ".procmailrc" and nothing else, and
//
//   load: writes the file to standard output; a missing file gives nothing;
//   save: replaces the file with exactly its standard input, atomically;
//         an input over 64 KiB is refused and nothing is written (reading
//         stops one byte past the cap).
//
// Exit 0 on success; otherwise 1 with the reason as the only line on
// standard error, before anything is changed.
//
// It runs as root and so must not be led into another file: USER must be an
// account with a uid of at least N (default 1000, never 0); its home must be
// a directory, not a symbolic link, owned by USER; the file, when present,
// must be a regular file owned by USER. The home is opened once, then the
// process drops to USER's uid, gids and groups for good, and every file
// operation is relative to that open home: the temporary file is created
// beside the target with O_EXCL|O_NOFOLLOW, given to USER, flushed to disk
// and renamed over the target.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "request.h"

namespace mailhost = engines::mailhost;

namespace {

// The largest file a save takes. The site writes a few kilobytes at most (a
// limited number of forwarding targets); anything larger is refused whole.
constexpr size_t kMaxSaveBytes = 64 * 1024;

[[noreturn]] void Die(const std::string& reason) {
  std::cerr << reason << '\n' << std::flush;
  syslog(LOG_WARNING, "refused: %s", reason.c_str());
  std::exit(1);
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Closes a descriptor on every path.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting close's own failure (a late write error).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Copies `in` to `out` to its end; false with errno on failure.
bool Copy(int in, int out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) return false;
  }
}

struct Account {
  std::string name;
  uid_t uid;
  gid_t gid;
  std::string home;
};

Account FindAccount(const std::string& name, long long min_uid) {
  errno = 0;
  passwd* pw = getpwnam(name.c_str());
  if (pw == nullptr) Die("no such user: " + name);
  if (static_cast<long long>(pw->pw_uid) < min_uid) Die("refused: " + name + " is a system account");
  if (pw->pw_dir == nullptr || pw->pw_dir[0] != '/') Die("the home of " + name + " is not an absolute path");
  return Account{pw->pw_name, pw->pw_uid, pw->pw_gid, pw->pw_dir};
}

// The home, open as a directory: not a symbolic link and owned by the user.
int OpenHome(const Account& a) {
  int fd = open(a.home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // With O_DIRECTORY a symbolic link fails as ELOOP or ENOTDIR: look again.
    int error = errno;
    struct stat link;
    if (lstat(a.home.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      Die("refused: the home of " + a.name + " is a symbolic link");
    }
    errno = error;
    Die(Errno("cannot open the home of " + a.name));
  }
  struct stat st;
  if (fstat(fd, &st) != 0) Die(Errno("cannot examine the home of " + a.name));
  if (st.st_uid != a.uid) Die("refused: the home of " + a.name + " is not owned by " + a.name);
  return fd;
}

// From here on the process has the user's rights only, and cannot regain root.
void BecomeUser(const Account& a) {
  if (geteuid() != 0) {
    if (geteuid() != a.uid) Die("mailweb-mailhost must run as root (or as " + a.name + ")");
    return;
  }
  if (initgroups(a.name.c_str(), a.gid) != 0) Die(Errno("cannot take the groups of " + a.name));
  if (setresgid(a.gid, a.gid, a.gid) != 0) Die(Errno("cannot take the group of " + a.name));
  if (setresuid(a.uid, a.uid, a.uid) != 0) Die(Errno("cannot become " + a.name));
  if (setuid(0) == 0) Die("cannot drop root rights");
}

int Load(const Account& a, int home, const std::string& file) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the load.
  Fd in(openat(home, file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT) return 0;  // no file yet: no lines
    if (errno == ELOOP) Die("refused: " + file + " of " + a.name + " is a symbolic link");
    Die(Errno("cannot open " + file + " of " + a.name));
  }
  struct stat st;
  if (fstat(in.get(), &st) != 0) Die(Errno("cannot examine " + file + " of " + a.name));
  if (!S_ISREG(st.st_mode)) Die("refused: " + file + " of " + a.name + " is not a regular file");
  if (st.st_uid != a.uid) Die("refused: " + file + " of " + a.name + " is not owned by " + a.name);
  int flags = fcntl(in.get(), F_GETFL);
  if (flags >= 0) fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  if (!Copy(in.get(), STDOUT_FILENO)) Die(Errno("cannot read " + file + " of " + a.name));
  return 0;
}

std::string RandomSuffix() {
  unsigned char bytes[8];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) Die(Errno("no random bytes"));
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

int Save(const Account& a, int home, const std::string& file) {
  // Reads at most one byte past the cap: enough to know the input is too
  // large without taking in (or holding in memory) whatever else is sent.
  std::string content;
  {
    char buffer[16384];
    while (content.size() <= kMaxSaveBytes) {
      const size_t room = std::min(sizeof buffer, kMaxSaveBytes + 1 - content.size());
      ssize_t n = read(STDIN_FILENO, buffer, room);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Die(Errno("cannot read standard input"));
      if (n == 0) break;
      content.append(buffer, static_cast<size_t>(n));
    }
  }
  if (content.size() > kMaxSaveBytes) {
    Die("refused: the new " + file + " of " + a.name + " is larger than " + std::to_string(kMaxSaveBytes) +
        " bytes");
  }

  // The new file keeps the old one's permissions, but never gives others the
  // right to write (the mail system would then ignore it) or to run it.
  mode_t mode = 0644;
  struct stat st;
  if (fstatat(home, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) Die("refused: " + file + " of " + a.name + " is a symbolic link");
    if (!S_ISREG(st.st_mode)) Die("refused: " + file + " of " + a.name + " is not a regular file");
    if (st.st_uid != a.uid) Die("refused: " + file + " of " + a.name + " is not owned by " + a.name);
    mode = st.st_mode & 0644;
  } else if (errno != ENOENT) {
    Die(Errno("cannot examine " + file + " of " + a.name));
  }

  const std::string temp = file + ".mailweb-" + RandomSuffix();
  Fd out(openat(home, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (out.get() < 0) Die(Errno("cannot create a file in the home of " + a.name));
  // Until the rename, a failure must not leave the half-written file behind.
  auto fail = [&](const std::string& reason) {
    unlinkat(home, temp.c_str(), 0);
    Die(reason);
  };
  if (!WriteAll(out.get(), content)) fail(Errno("cannot write " + temp));
  if (fchown(out.get(), a.uid, a.gid) != 0) fail(Errno("cannot give " + temp + " to " + a.name));
  if (fchmod(out.get(), mode) != 0) fail(Errno("cannot set the mode of " + temp));
  if (fsync(out.get()) != 0) fail(Errno("cannot flush " + temp));
  if (!out.Close()) fail(Errno("cannot close " + temp));
  // rename replaces the directory entry itself: a symbolic link that appeared
  // there meanwhile is replaced, never followed.
  if (renameat(home, temp.c_str(), home, file.c_str()) != 0) fail(Errno("cannot replace " + file));
  fsync(home);  // make the rename itself durable
  syslog(LOG_INFO, "saved %s of %s (%zu bytes)", file.c_str(), a.name.c_str(), content.size());
  return 0;
}

long long ParseMinUid(int argc, char** argv) {
  long long min_uid = 1000;
  if (argc == 1) return min_uid;
  std::string_view value = argc == 3 && std::string_view(argv[1]) == "--min-uid" ? argv[2] : "";
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), min_uid);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || min_uid < 1) {
    Die("usage: mailweb-mailhost [--min-uid N] (N at least 1), request in SSH_ORIGINAL_COMMAND");
  }
  return min_uid;
}

}  // namespace

int main(int argc, char** argv) {
  openlog("mailweb-mailhost", LOG_PID, LOG_AUTHPRIV);
  const long long min_uid = ParseMinUid(argc, argv);
  const char* command = std::getenv("SSH_ORIGINAL_COMMAND");
  if (command == nullptr) Die("no request: run as the forced command of an ssh key");
  std::string reason;
  auto request = mailhost::Parse(command, &reason);
  if (!request) Die(reason);

  const Account account = FindAccount(request->user, min_uid);
  Fd home(OpenHome(account));
  BecomeUser(account);
  return request->save ? Save(account, home.get(), request->file) : Load(account, home.get(), request->file);
}
