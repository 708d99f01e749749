#include "platform/startup.h"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

#include "platform/flags.h"
#include "platform/log.h"
#include "platform/server.h"
#include "platform/systemd.h"

namespace platform {

int Main(int argc, char** argv, const RegisterApp& register_app) {
  // Writes to a backend command that has already exited must fail, not kill
  // the server.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are taken by one thread (below) with sigwait, so the
  // graceful stop runs as ordinary code. Blocked before any thread starts,
  // so that every thread inherits the mask; backend commands start with an
  // empty one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  FlagsResult flags = ParseFlags(std::vector<std::string>(argv + 1, argv + argc));
  if (flags.outcome != FlagsResult::Outcome::kRun) {
    std::cerr << flags.message;
    return flags.outcome == FlagsResult::Outcome::kHelp ? 0 : 2;
  }

  const std::string base = BaseDirectory(flags.flags);
  Config config;
  if (Status s = LoadConfig(base + "/conf/app.conf", flags.flags.run_mode, &config); !s.ok()) {
    log::Fatal("%s", s.message());
    return 1;
  }
  if (Status s = log::Init(config.StringOr("log.file", ""), config.StringOr("log.level", "info")); !s.ok()) {
    log::Error("%s", s.message());
  }

  std::unique_ptr<StateStore> store;
  if (Status s = OpenStateStore(config, &store); !s.ok()) {
    log::Fatal("state store: %s", s.message());
    return 1;
  }
  log::Info("mailweb: state store %s", store->Describe());

  log::Info("mailweb: starting web server (run mode \"%s\", base directory %s)", flags.flags.run_mode, base);
  ActionTable actions;
  if (Status s = register_app(&actions, config, store.get()); !s.ok()) {
    log::Fatal("%s", s.message());
    return 1;
  }

  Server server;
  if (Status s = Server::Create(config, base, std::move(actions), &server, store.get()); !s.ok()) {
    log::Fatal("%s", s.message());
    return 1;
  }
  int64_t port = flags.flags.port != 0 ? flags.flags.port : config.IntOr("http.port", 9000);
  if (port < 0 || port > 65535) {
    log::Fatal("bad port %d", port);
    return 1;
  }
  if (Status s = server.Bind(config.StringOr("http.addr", ""), static_cast<int>(port)); !s.ok()) {
    log::Fatal("%s", s.message());
    return 1;
  }
  log::Info("mailweb: listening on port %d", server.port());
  if (const auto every = WatchdogInterval(); every.count() > 0) server.SetHeartbeat(every / 2, NotifyWatchdog);
  int64_t grace = config.IntOr("http.shutdown_timeout", 30);
  if (grace < 0) grace = 30;
  Server::ShutdownResult stopped;
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    log::Info("mailweb: %s: stopping (waiting up to %d s for requests in flight)",
              signal == SIGTERM ? "SIGTERM" : "SIGINT", grace);
    NotifyStopping();
    stopped = server.Shutdown(std::chrono::seconds(grace));
  });
  NotifyReady();
  server.Serve();
  stopper.join();
  if (!stopped.drained) {
    log::Error("mailweb: stopped after %d s with %d requests still running", grace, stopped.running);
    // The request threads still wait on their backend commands; the server
    // cannot be destroyed without waiting for them.
    std::_Exit(1);
  }
  log::Info("mailweb: stopped");
  return 0;
}

}  // namespace platform
