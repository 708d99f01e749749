// The program under a service manager: readiness, watchdog and stopping
// notifications over a NOTIFY_SOCKET the test owns, the graceful stop on
// SIGTERM with a request and its backend command in flight, the start and
// stop lines at every log level, and SIGHUP reopening the log for logrotate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/daemons.h"
#include "support/fake_backend.h"
#include "support/http.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using testsupport::TempDir;

const std::string kProgram = std::string(MAILWEB_BINARY_DIR) + "/mailweb";

bool Accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Waits (bounded, 20 s) until `done` holds.
template <typename Pred>
bool WaitFor(Pred done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// A unix datagram socket in `dir`, as systemd's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& dir) : path_(dir + "/notify.sock") {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path_;
  }
  ~NotifySocket() { ::close(fd_); }
  const std::string& path() const { return path_; }

  // The next datagram, or "" when none comes within 20 s.
  std::string Next() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return "";
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  }
  // Reads datagrams until one holds `line` as a line; false when none does.
  bool WaitFor(const std::string& line, std::vector<std::string>* seen) {
    for (int i = 0; i < 1000; ++i) {
      std::string message = Next();
      if (message.empty()) return false;
      seen->push_back(message);
      if (("\n" + message + "\n").find("\n" + line + "\n") != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// build/mailweb on a free port, from a base directory of its own (the
// repository's routes and views, the test's settings), with the fake
// backend on its PATH, `env` added and `flags` after its own.
class Program {
 public:
  Program(const TempDir& dir, const std::string& settings, const std::vector<std::string>& env,
          const std::vector<std::string>& flags = {})
      : port_(testsupport::FreePort()), log_(dir.path() + "/server.log") {
    dir.Write("conf/app.conf", "app.secret = test-secret-of-at-least-32-bytes\nstate.path = " + dir.path() +
                                   "/state.db\nlog.level = info\n" + settings);
    std::filesystem::copy_file(std::string(MAILWEB_SOURCE_DIR) + "/conf/routes", dir.path() + "/conf/routes");
    for (const char* shared : {"views", "public"}) {
      std::filesystem::create_directory_symlink(std::string(MAILWEB_SOURCE_DIR) + "/" + shared,
                                                dir.path() + "/" + shared);
    }
    std::vector<std::string> args = {kProgram, "-importPath", dir.path(), "-port", std::to_string(port_)};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = log_;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      if (!::freopen(log.c_str(), "w", stderr)) ::_exit(127);
      ::execve(kProgram.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  void Signal(int signal) const { ::kill(pid_, signal); }
  // The exit status after waiting for the program; 128+N for signal N.
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string Log() const { return testsupport::ReadFile(log_); }

 private:
  int port_;
  std::string log_;
  pid_t pid_ = -1;
};

// A backend command that says it started, then waits until the test lets it
// finish, or until the test's folder is gone (so a command whose server has
// already exited does not outlive the test).
std::string SlowCommand(const TempDir& dir) {
  return "touch '" + dir.path() + "/started'; while [ -d '" + dir.path() + "' ] && [ ! -e '" + dir.path() +
         "/go' ]; do sleep 0.05; done; exit 0";
}

TEST(ServiceTest, ReadyAfterThePortAcceptsThenWatchdogThenStopping) {
  TempDir dir;
  testsupport::FakeBackend backend;
  NotifySocket notify(dir.path());
  Program program(dir, "", {"NOTIFY_SOCKET=" + notify.path(), "WATCHDOG_USEC=200000"});
  std::vector<std::string> seen;
  ASSERT_TRUE(notify.WaitFor("READY=1", &seen)) << program.Log();
  EXPECT_TRUE(Accepts(program.port())) << "READY=1 before the port accepts";
  ASSERT_TRUE(notify.WaitFor("WATCHDOG=1", &seen)) << program.Log();
  ASSERT_TRUE(notify.WaitFor("WATCHDOG=1", &seen)) << "the watchdog is pinged again";
  program.Signal(SIGTERM);
  ASSERT_TRUE(notify.WaitFor("STOPPING=1", &seen)) << program.Log();
  EXPECT_EQ(program.Wait(), 0) << program.Log();
}

TEST(ServiceTest, WithoutNotifySocketNothingIsSentAndTheServerRuns) {
  TempDir dir;
  testsupport::FakeBackend backend;
  backend.Install("mm-lists", "echo 'note: one request per list (slower)' >&2; exit 0");
  backend.Install("user-db", "exit 1");
  Program program(dir, "", {"WATCHDOG_USEC=200000"});
  ASSERT_TRUE(WaitFor([&] { return Accepts(program.port()); })) << program.Log();
  testsupport::Browser b(program.port());
  EXPECT_EQ(b.Get("/healthz").body, "ok\n");
  // Once after the start, the deep check's findings go to the log.
  EXPECT_TRUE(WaitFor([&] {
    return program.Log().find("mailweb: health at start: mm-lists: note: one request per list (slower)") !=
           std::string::npos;
  })) << program.Log();
  program.Signal(SIGINT);
  EXPECT_EQ(program.Wait(), 0) << program.Log();
}

// A note at start (here the local stand-in for the mail host) is a warning
// for a site in the production run mode, and an info line elsewhere, where
// the local backend is the expected one.
TEST(ServiceTest, AnEnginesNoteAtStartIsAWarningInProductionOnly) {
  struct Case {
    const char* run_mode;
    const char* level;
  } cases[] = {{"prod", "warning"}, {"", "info "}, {"dev", "info "}};
  for (const auto& c : cases) {
    TempDir dir;
    testsupport::FakeBackend backend;
    backend.Install("mm-lists", "exit 0");
    backend.Install("user-db", "exit 1");
    backend.Install("ssh-command-local", "echo 'note: local stand-in: kept here' >&2");
    Program program(dir, "", {}, {"-runMode", c.run_mode});
    const std::string line =
        std::string(" ") + c.level + " mailweb: health at start: ssh-command-local: note: local stand-in: kept here\n";
    EXPECT_TRUE(WaitFor([&] { return program.Log().find(line) != std::string::npos; }))
        << c.run_mode << ": " << program.Log();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Log();
  }
}

// SIGTERM while a request waits on its backend command: the port closes at
// once, the command runs to its end, the answer arrives whole, and the
// program exits 0.
TEST(GracefulStopTest, RequestInFlightFinishesAndThePortClosesAtOnce) {
  TempDir dir;
  testsupport::FakeBackend backend;
  backend.Install("mm-lists", SlowCommand(dir));
  backend.Install("user-db", "exit 1");
  backend.Install("ssh-command-local", "exit 0");
  NotifySocket notify(dir.path());
  // An idle connection left open would hold the stop until the timeout and
  // make the exit status 1. The check at start would be one more slow run.
  Program program(dir, "http.idle_timeout = 300\nhttp.health_at_start = false\n", {"NOTIFY_SOCKET=" + notify.path()});
  std::vector<std::string> seen;
  ASSERT_TRUE(notify.WaitFor("READY=1", &seen)) << program.Log();
  httplib::Client idle("127.0.0.1", program.port());
  idle.set_keep_alive(true);
  auto first = idle.Get("/healthz");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);

  auto answer = std::async(std::launch::async, [port = program.port()] {
    testsupport::Browser b(port);
    return b.Get("/healthz?deep=1");
  });
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir.path() + "/started"); })) << program.Log();
  program.Signal(SIGTERM);
  ASSERT_TRUE(notify.WaitFor("STOPPING=1", &seen)) << program.Log();
  EXPECT_TRUE(WaitFor([&] { return !Accepts(program.port()); })) << "the port still accepts";
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the request ended before its command did";

  dir.Write("go", "");
  testsupport::Response r = answer.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok\n");
  EXPECT_EQ(program.Wait(), 0) << program.Log();
  EXPECT_EQ(backend.Runs("mm-lists").size(), 1u);
}

TEST(GracefulStopTest, AfterTheTimeoutExitsNonZeroNamingTheRequestsStillRunning) {
  TempDir dir;
  testsupport::FakeBackend backend;
  backend.Install("mm-lists", SlowCommand(dir));
  backend.Install("user-db", "exit 1");
  Program program(dir, "http.shutdown_timeout = 1\nhttp.health_at_start = false\n", {});
  ASSERT_TRUE(WaitFor([&] { return Accepts(program.port()); })) << program.Log();
  auto answer = std::async(std::launch::async, [port = program.port()] {
    httplib::Client client("127.0.0.1", port);
    return static_cast<bool>(client.Get("/healthz?deep=1"));
  });
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir.path() + "/started"); })) << program.Log();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 1) << program.Log();
  EXPECT_NE(program.Log().find("mailweb: stopped after 1 s with 1 requests still running"), std::string::npos)
      << program.Log();
  dir.Write("go", "");  // lets the orphaned command end
  EXPECT_FALSE(answer.get()) << "no answer from a server that has gone";
}

// At log.level = error, as quiet as the log gets: the start and the stop are
// still there. SIGHUP after logrotate's rename: the server goes on serving
// and writes to a fresh file of the configured name.
TEST(LogFileTest, StartAndStopAtEveryLevelAndSighupReopensTheFile) {
  TempDir dir;
  testsupport::FakeBackend backend;
  const std::string file = dir.path() + "/mailweb.log";
  Program program(dir, "log.level = error\nlog.file = " + file + "\nhttp.health_at_start = false\n", {});
  const std::string pid = std::to_string(program.pid());
  // The version itself is the package test's to check.
  const std::string started =
      ", pid " + pid + ", run mode \"\", listening on *:" + std::to_string(program.port()) + ")";
  ASSERT_TRUE(WaitFor([&] { return testsupport::ReadFile(file).find(started) != std::string::npos; }))
      << testsupport::ReadFile(file) << program.Log();
  EXPECT_NE(testsupport::ReadFile(file).find(" info  mailweb: started (version "), std::string::npos)
      << testsupport::ReadFile(file);
  EXPECT_EQ(testsupport::ReadFile(file).find("mailweb: state store"), std::string::npos)
      << "an info line at log.level = error";

  std::filesystem::rename(file, file + ".1");
  program.Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] {
    return testsupport::ReadFile(file).find("mailweb: SIGHUP: log file reopened") != std::string::npos;
  })) << program.Log();
  EXPECT_TRUE(Accepts(program.port())) << "SIGHUP ended the server";
  testsupport::Browser b(program.port());
  EXPECT_EQ(b.Get("/healthz").status, 200);
  // A second SIGHUP, without a rename, appends to the same file.
  program.Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] {
    const std::string text = testsupport::ReadFile(file);
    return text.find("log file reopened") != text.rfind("log file reopened");
  })) << testsupport::ReadFile(file);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0) << program.Log();
  const std::string rotated = testsupport::ReadFile(file + ".1");
  const std::string fresh = testsupport::ReadFile(file);
  EXPECT_NE(rotated.find(started), std::string::npos) << rotated;
  EXPECT_EQ(rotated.find("SIGHUP"), std::string::npos) << rotated;
  EXPECT_EQ(fresh.find("started"), std::string::npos) << fresh;
  const size_t stopped = fresh.find("mailweb: stopped (version ");
  EXPECT_NE(stopped, std::string::npos) << fresh;
  EXPECT_NE(fresh.find(", pid " + pid + ")\n", stopped), std::string::npos) << fresh;
}

}  // namespace
