// The program's start-up against the limit of open files: the built server
// run with a limit set for it, as a unit's LimitNOFILE= or `ulimit -n`
// would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/http.h"
#include "support/temp_dir.h"

namespace {

// The built server's path, taken from a build-time macro.
const std::string kProgram = std::string(MAILWEB_BINARY_DIR) + "/mailweb";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binding port 0 lets the kernel pick a free port, read back with getsockname; the socket is
// closed before the server binds it.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The "Max open files" soft limit of process `pid`, or -1.
long OpenFilesLimit(pid_t pid) {
  // The soft limit starts at column 26 of the "Max open files" line in /proc/<pid>/limits; stol
  // reads up to the next space, so the hard limit is ignored.
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Max open files", 0) == 0) return std::stol(line.substr(26));
  }
  return -1;
}

TEST(Startup, TheOpenFilesLimitIsRaisedAndMustHoldTheConnections) {
  // From the messages: descriptors needed are http.max_connections plus 10 per thread, e.g. 4096 +
  // 320 = 4416 with 32 threads and 100 + 320 = 420. With 4 threads, 100 connections fit under 256.
  struct Case {
    const char* what;
    rlim_t soft, hard;
    std::string settings;
    bool starts;
    long limit_after;      // when it starts
    std::string message;   // when it does not
  } cases[] = {
      {"the default cap does not fit 256", 256, 256, "", false, 0,
       "open files: http.max_connections = 4096 needs 4416 descriptors (320 more for the server's own use with "
       "http.threads = 32), but the limit is 256 (hard limit 256)"},
      {"the soft limit is raised to the hard one", 256, 8192, "", true, 8192, ""},
      {"a smaller cap fits", 256, 256, "http.max_connections = 100\nhttp.threads = 4\n", true, 256, ""},
      {"more threads need more", 256, 256, "http.max_connections = 100\nhttp.threads = 32\n", false, 0,
       "needs 420 descriptors"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    const std::string base = dir.path() + "/base";
    // The case's settings come before the secret every case needs.
    dir.Write("base/conf/app.conf", c.settings + "app.secret = test-secret-of-at-least-32-bytes\n");
    dir.Write("base/conf/routes", ReadFile(std::string(MAILWEB_SOURCE_DIR) + "/conf/routes"));
    std::filesystem::create_directory_symlink(std::string(MAILWEB_SOURCE_DIR) + "/views", base + "/views");
    std::filesystem::create_directory_symlink(std::string(MAILWEB_SOURCE_DIR) + "/public", base + "/public");
    const std::string log = dir.path() + "/server.log";
    const std::string port = std::to_string(FreePort());
    // The child sets the limit and sends its stderr to the log before exec, so only the server
    // runs under that limit.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const rlimit limit{c.soft, c.hard};
      const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Any failure here exits 127, which fails the status checks below.
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::chdir(dir.path().c_str()) != 0 || err < 0 ||
          ::dup2(err, 2) < 0) {
        ::_exit(127);
      }
      ::execl(kProgram.c_str(), kProgram.c_str(), "-importPath", base.c_str(), "-port", port.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // A server that does not fit must exit with status 1 and name the need in its log.
    if (!c.starts) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what << ": status " << status;
      const std::string text = ReadFile(log);
      EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
      continue;
    }
    // Polls /healthz up to 200 times, 50 ms apart, about 10 seconds, until it answers.
    int answered = 0;
    for (int i = 0; i < 200 && answered == 0; ++i) {
      httplib::Client client("127.0.0.1", std::stoi(port));
      if (auto r = client.Get("/healthz")) answered = r->status;
      if (answered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(answered, 200) << c.what << ": " << ReadFile(log);
    // The limit read from the running server, e.g. 8192 once the soft limit is raised to the hard
    // one.
    EXPECT_EQ(OpenFilesLimit(pid), c.limit_after) << c.what;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // After SIGTERM the server must exit with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
  }
}

}  // namespace
