#pragma once
// Real daemons and commands for the engines' tests: a free port on
// 127.0.0.1, a daemon run in the foreground and stopped by its pid (also when
// the test fails), and a command run to its end with its output kept.
//
//   int port = FreePort();
//   Daemon slapd({"/usr/sbin/slapd", "-d", "0", "-f", conf, "-h", url}, dir + "/slapd.log", port);
//   ASSERT_TRUE(slapd.ready()) << slapd.Log();
//   CommandResult r = RunCommand({bin + "/user-db", "--auth", "taro"}, "password");
//   EXPECT_EQ(r.status, 0) << r.err;
//
// Not thread-safe: call from the test's main thread. The children get the
// environment given, never an altered copy of this process's built in the
// child (the test process has threads).

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (bound, then released).
int FreePort();

struct CommandResult {
  int status = -1;  // exit status; 128+N when killed by signal N; -1 when it could not start
  std::string out;
  std::string err;
  // The first line of standard error, without its line end.
  std::string Reason() const { return err.substr(0, err.find('\n')); }
};

// Runs argv[0] (an absolute path) with `input` on standard input and this
// process's environment plus `env` (NAME, value pairs, replacing any of the
// same name), and waits for it.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::pair<std::string, std::string>>& env = {});

class Daemon {
 public:
  // Starts argv[0] (an absolute path) with standard output and error appended
  // (killed as well should this process die without stopping it)
  // to `log_path`, and waits until 127.0.0.1:`port` accepts connections, the
  // daemon ends, or 20 seconds pass.
  Daemon(const std::vector<std::string>& argv, std::string log_path, int port);
  // Stops the daemon: SIGTERM, SIGKILL when it has not ended after a while.
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool ready() const { return ready_; }
  // What the daemon wrote so far, for failure messages.
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string log_path_;
};

}  // namespace testsupport
