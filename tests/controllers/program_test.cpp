// The program itself: its command line, and serving the shipped deployment
// files from the repository root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "proc/proc.h"
#include "support/http.h"
#include "support/temp_dir.h"

namespace {

const std::string kProgram = std::string(MAILWEB_BINARY_DIR) + "/mailweb";

TEST(Program, BadFlagsPrintTheUsageAndExit2HelpExits0) {
  struct Case {
    std::vector<std::string> args;
    std::string status;  // the run's outcome: "" for 0
  };
  for (const Case& c : {Case{{"-bogus"}, "exit status 2"}, Case{{"-port", "x"}, "exit status 2"},
                        Case{{"-h"}, ""}, Case{{"--help"}, ""}}) {
    const proc::Result r = proc::Run(kProgram, c.args);
    EXPECT_EQ(r.Outcome.message(), c.status) << c.args[0];
    const auto& err = r.StderrLines;
    EXPECT_NE(std::find(err.begin(), err.end(), "Usage of mailweb:"), err.end()) << c.args[0];
    EXPECT_TRUE(r.StdoutLines.empty());
  }
}

bool PortInUse(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool in_use = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return in_use;
}

// Started in the repository root with no flags, the server listens on the
// configured port 9000 and serves the shipped route table.
TEST(Program, ServesTheRepositoryRootOnPort9000) {
  if (PortInUse(9000)) GTEST_SKIP() << "port 9000 is taken on this machine";
  testsupport::TempDir data;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(MAILWEB_SOURCE_DIR) != 0) ::_exit(127);
    ::setenv("MAILWEB_DATA", data.path().c_str(), 1);
    ::freopen((data.path() + "/server.log").c_str(), "w", stderr);
    ::execl(kProgram.c_str(), kProgram.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait for it to listen (bounded; a failure to start fails the test).
  for (int i = 0; i < 200 && !PortInUse(9000); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  testsupport::Browser b(9000);
  testsupport::Response login = b.Get("/login");
  testsupport::Response missing = b.Get("/no/such/page");
  testsupport::Response css = b.Get("/public/css/site.css");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(login.status, 200);
  EXPECT_TRUE(login.Has("<form class=\"form\" method=\"post\" action=\"/login\">")) << login.body;
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.Has("ページが見つかりません"));
  EXPECT_EQ(css.status, 200);
}

}  // namespace
