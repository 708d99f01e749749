#include "platform/startup.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "platform/flags.h"
#include "platform/log.h"
#include "platform/server.h"
#include "platform/systemd.h"

namespace platform {

namespace {

// Descriptors the server needs besides its connections: a fixed reserve
// (standard streams, the listening socket, the log file, the state store's
// three SQLite files or its PostgreSQL connections, the I/O loop's own, the
// systemd socket, a connection accepted over the cap before it is closed)
// and, for each request thread, a backend command's three pipes, both ends
// open while the command starts, and a static file or store connection.
constexpr uint64_t kDescriptorReserve = 64;
constexpr uint64_t kDescriptorsPerThread = 8;

// Raises the soft limit of open files to the hard one, then checks that it
// holds http.max_connections and the server's own share; an error names
// both numbers and the setting.
Status FitDescriptorLimit(const Config& config) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return Status::Error(std::string("getrlimit: ") + std::strerror(errno));
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  const int64_t connections_setting = config.IntOr("http.max_connections", 4096);
  const uint64_t connections = static_cast<uint64_t>(connections_setting > 0 ? connections_setting : 4096);
  const uint64_t threads = static_cast<uint64_t>(std::max<int64_t>(config.IntOr("http.threads", 32), 1));
  const uint64_t own = kDescriptorReserve + kDescriptorsPerThread * threads;
  const uint64_t needed = connections + own;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    return Status::Error(fmt::sprintf(
        "open files: http.max_connections = %d needs %d descriptors (%d more for the server's own use with "
        "http.threads = %d), but the limit is %d (hard limit %d): raise LimitNOFILE= of the unit (ulimit -n) or "
        "lower http.max_connections",
        connections, needed, own, threads, limit.rlim_cur, limit.rlim_max));
  }
  log::Info("mailweb: open files limit %d (http.max_connections = %d needs %d)", limit.rlim_cur, connections, needed);
  return Status::OK();
}

// SIGHUP: logrotate has moved the log file away. Nothing else is reloaded:
// settings, routes and templates stay as they were read at start.
void ReopenLog() {
  bool reopened = false;
  if (Status s = log::Reopen(&reopened); !s.ok()) {
    log::Error("mailweb: SIGHUP: %s", s.message());
    return;
  }
  log::Always("%s", reopened ? "mailweb: SIGHUP: log file reopened"
                             : "mailweb: SIGHUP: the log goes to standard error, nothing to reopen");
}

// "127.0.0.1:9000", "[::1]:9000", "*:9000" for all interfaces.
std::string ListenAddress(const std::string& host, int port) {
  if (host.empty()) return "*:" + std::to_string(port);
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

}  // namespace

int Main(int argc, char** argv, const RegisterApp& register_app, std::string_view version) {
  // Writes to a backend command that has already exited must fail, not kill
  // the server.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM, SIGINT and SIGHUP are taken by one thread (below) with
  // sigwait, so the graceful stop and the log's reopening run as ordinary
  // code. Blocked before any thread starts, so that every thread inherits
  // the mask (a SIGHUP during start-up waits for that thread instead of
  // ending the process); backend commands start with an empty one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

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
  // Before anything opens a descriptor: a server that runs out of them
  // stops answering every client, not only the newest.
  if (Status s = FitDescriptorLimit(config); !s.ok()) {
    log::Fatal("%s", s.message());
    return 1;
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
  const std::string host = config.StringOr("http.addr", "");
  if (Status s = server.Bind(host, static_cast<int>(port)); !s.ok()) {
    log::Fatal("%s", s.message());
    return 1;
  }
  // At every log level, so that each log shows when and what ran.
  const int pid = static_cast<int>(::getpid());
  log::Always("mailweb: started (version %s, pid %d, run mode \"%s\", listening on %s)", version, pid,
              flags.flags.run_mode, ListenAddress(host, server.port()));
  if (const auto every = WatchdogInterval(); every.count() > 0) server.SetHeartbeat(every / 2, NotifyWatchdog);
  int64_t grace = config.IntOr("http.shutdown_timeout", 30);
  if (grace < 0) grace = 30;
  Server::ShutdownResult stopped;
  std::thread stopper([&] {
    int signal = 0;
    while (sigwait(&signals, &signal) == 0 && signal == SIGHUP) ReopenLog();
    log::Info("mailweb: %s: stopping (waiting up to %d s for requests in flight)",
              signal == SIGTERM ? "SIGTERM" : "SIGINT", grace);
    NotifyStopping();
    stopped = server.Shutdown(std::chrono::seconds(grace));
  });
  NotifyReady();
  if (config.BoolOr("http.health_at_start", true)) {
    server.CheckHealthSoon(flags.flags.run_mode == kProductionRunMode);
  }
  server.Serve();
  stopper.join();
  if (!stopped.drained) {
    log::Error("mailweb: stopped after %d s with %d requests still running", grace, stopped.running);
    // The request threads still wait on their backend commands; the server
    // cannot be destroyed without waiting for them.
    std::_Exit(1);
  }
  log::Always("mailweb: stopped (version %s, pid %d)", version, pid);
  return 0;
}

}  // namespace platform
