// The floor of any page that asks a backend command: an HTTP server that,
// per request, starts /bin/true and waits for it (posix_spawn + waitpid,
// nothing else) and answers "ok". The yardstick of bench/pages.sh.
//
//   build/bench/spawn_server PORT [THREADS]
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

extern char** environ;

namespace {

bool RunTrue() {
  static char true_path[] = "/bin/true";
  char* argv[] = {true_path, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, true_path, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int port = argc > 1 ? std::atoi(argv[1]) : 9101;
  int threads = argc > 2 ? std::atoi(argv[2]) : 32;
  httplib::Server server;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server.set_tcp_nodelay(true);
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    if (RunTrue()) {
      res.set_content("ok", "text/plain");
    } else {
      res.status = 500;
    }
  });
  if (!server.listen("127.0.0.1", port)) {
    std::cerr << "cannot listen on " << port << "\n";
    return 1;
  }
}
