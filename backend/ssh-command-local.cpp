// ssh-command-local USER "load FILE" | "save FILE"
//
// The local stand-in for the command that reaches a user's forwarding files
// on the mail server. FILE is ".forward" or ".procmailrc"; the files live in
// $MAILWEB_DATA/home/USER/.
//
//   load: writes the file to standard output as it stands; a missing file
//         gives no output. Exit 0.
//   save: reads standard input to its end and replaces the file with exactly
//         that content, atomically (a temporary file in the same folder,
//         flushed to disk, then renamed over the old one). Exit 0.
//
// Anything else (another argument count, operation or file name, a user name
// that could leave the user's folder) is refused with a reason on standard
// error and exit status 1, before any file is touched.
//
// ssh-command-local --check: the deep health check's question. Exit 0, and
// a "note: " line on standard error saying that this is the stand-in, so
// that a site that meant to reach its mail host learns that it does not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "lib/db.h"

namespace {

// User names are file names here: plain ASCII words, never "." or "..", never
// starting with "-" or ".", at most one path component.
bool IsValidUserName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '-' || name.front() == '.') return false;
  for (unsigned char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Closes a descriptor on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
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

int Load(const std::string& path) {
  Fd in{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) {
    if (errno == ENOENT) return 0;  // no file yet: no lines
    backend::Die(Errno("cannot open " + path));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      backend::Die(Errno("cannot read " + path));
    }
    if (n == 0) break;
    if (!WriteAll(STDOUT_FILENO, std::string_view(buffer, static_cast<size_t>(n)))) {
      backend::Die(Errno("cannot write standard output"));
    }
  }
  return 0;
}

int Save(const std::string& dir, const std::string& path) {
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      backend::Die(Errno("cannot read standard input"));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) backend::Die("cannot make " + dir + ": " + ec.message());

  std::string temp = path + ".XXXXXX";
  Fd out{mkostemp(temp.data(), O_CLOEXEC)};
  if (out.fd < 0) backend::Die(Errno("cannot create a file in " + dir));
  // Until the rename, a failure must not leave the half-written file behind.
  auto fail = [&](const std::string& reason) {
    unlink(temp.c_str());
    backend::Die(reason);
  };
  if (!WriteAll(out.fd, content)) fail(Errno("cannot write " + temp));
  if (fsync(out.fd) != 0) fail(Errno("cannot flush " + temp));
  if (close(out.fd) != 0) {
    out.fd = -1;
    fail(Errno("cannot close " + temp));
  }
  out.fd = -1;
  if (rename(temp.c_str(), path.c_str()) != 0) fail(Errno("cannot replace " + path));
  // Make the rename itself durable.
  Fd folder{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd >= 0) fsync(folder.fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--check") {
    std::fprintf(stderr, "note: local stand-in: forwarding files are kept in %s/home on this host, not on the mail host\n",
                 backend::DataDirectory().c_str());
    return 0;
  }
  if (argc != 3) backend::Die("usage: ssh-command-local USER \"load FILE\"|\"save FILE\"");
  const std::string user = argv[1];
  const std::string_view request = argv[2];
  if (!IsValidUserName(user)) backend::Die("invalid user name: " + user);

  size_t blank = request.find(' ');
  if (blank == std::string_view::npos) backend::Die("invalid request: " + std::string(request));
  const std::string_view op = request.substr(0, blank);
  const std::string_view file = request.substr(blank + 1);
  if (op != "load" && op != "save") backend::Die("invalid operation: " + std::string(op));
  if (file != ".forward" && file != ".procmailrc") backend::Die("invalid file name: " + std::string(file));

  const std::string dir = backend::DataDirectory() + "/home/" + user;
  const std::string path = dir + "/" + std::string(file);
  return op == "load" ? Load(path) : Save(dir, path);
}
