/*
 * Runs outside programs for tests. RunCommand runs one to the end with temp files as its standard
 * streams. Daemon starts a server and waits until its loopback port accepts connections. Both
 * build argv and envp from owned strings that must live until execve. The child inherits the
 * test's environment with chosen names overridden and execs argv[0] as a path, with no PATH
 * search. A child that cannot exec exits 127.
 */
#include "support/daemons.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace testsupport {

namespace {

// The pointers point into `texts`, which must stay alive and unchanged. The trailing null ends the
// list, as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Drops inherited entries whose name has an override, then appends the overrides. E.g. PATH=/bin
// with {PATH, /x} leaves only PATH=/x.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : env) replaced |= n == name;
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [n, v] : env) out.push_back(n + "=" + v);
  return out;
}

// Shell-style code: death by signal 9 gives 128 + 9 = 137. -1 when the child neither exited nor
// was killed.
int Status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Binding port 0 lets the kernel choose. Returns 0 when bind or getsockname fails.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& env) {
  TempDir io;
  const std::string in_path = io.Write("in", input);
  const std::string out_path = io.Write("out", "");
  const std::string err_path = io.Write("err", "");
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = Environment(env);
  std::vector<char*> arg_ptrs = Pointers(args);
  std::vector<char*> env_ptrs = Pointers(envs);
  // Opened before fork so the child only needs dup2. Close-on-exec keeps these copies from
  // reaching the program beyond 0, 1 and 2.
  int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(out_path.c_str(), O_WRONLY | O_CLOEXEC);
  int err = open(err_path.c_str(), O_WRONLY | O_CLOEXEC);
  CommandResult result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  close(in);
  close(out);
  close(err);
  if (pid < 0) return result;
  int wstatus = 0;
  // Retries only when a signal interrupts the wait.
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = Status(wstatus);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

Daemon::Daemon(const std::vector<std::string>& argv, std::string log_path, int port)
    : log_path_(std::move(log_path)) {
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = Environment({});
  std::vector<char*> arg_ptrs = Pointers(args);
  std::vector<char*> env_ptrs = Pointers(envs);
  int log = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);  // its own group: a terminal's signals stay with the test
    // Should the test die without its destructors, the daemon goes with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  close(log);
  close(null);
  if (pid_ < 0) return;
  // Polls every 10 ms for up to 20 s. If the port never accepts, ready_ is not set and the child
  // is left to the destructor.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int wstatus = 0;
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) {  // ended before it listened
      pid_ = -1;
      return;
    }
    if (Accepts(port)) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// SIGTERM first, then up to 500 polls 10 ms apart (about 5 s), then SIGKILL and a blocking wait
// that reaps the child.
Daemon::~Daemon() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int wstatus = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &wstatus, 0);
}

std::string Daemon::Log() const { return ReadFile(log_path_); }

}  // namespace testsupport
