// The bare HTTP library answering "hello", with TCP_NODELAY on: the
// yardstick for the full request pipeline (bench/pipeline.sh).
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  int port = argc > 1 ? std::atoi(argv[1]) : 9100;
  int threads = argc > 2 ? std::atoi(argv[2]) : 32;
  httplib::Server server;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  server.set_tcp_nodelay(true);
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
  if (!server.listen("127.0.0.1", port)) {
    std::cerr << "cannot listen on " << port << "\n";
    return 1;
  }
}
