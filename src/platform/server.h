#pragma once
// The HTTP server: loads the deployment files of a base directory, then
// serves requests through the pipeline on `http.threads` threads.
//
//   Server server;
//   Status s = Server::Create(config, ".", std::move(actions), &server);
//   s = server.Bind("", 9000);      // "" = all interfaces; port 0 = any free port
//   server.Serve();                 // until Stop() or Shutdown() from another thread
//
// Create reads conf/routes and compiles views/ once; requests then do only
// their own work. Settings read here: http.threads, http.queue, the limits
// (http.max_header_bytes, http.max_body_bytes, http.read_timeout,
// http.min_body_rate, http.idle_timeout, http.max_connections,
// http.max_body_memory), app.secret, cookie.prefix, cookie.secure,
// results.compressed, i18n.default_language, session.max_age,
// session.idle_timeout, http.trusted_origins, http.trusted_proxies,
// http.health_allow, http.health_deep_allow, http.metrics_allow.
//
// Under hostile traffic: request bodies held in memory share
// http.max_body_memory (a body that would pass it gets 503 with
// Retry-After before it is read); a failure while an answer is made or
// written (a header Beast cannot hold) is that request's 500, never the
// process's end; out of descriptors, accepting pauses 100 ms at a time.
// Every answer the server writes itself carries the protective headers
// (protective_headers.h).
//
// The server owns the site's Metrics (metrics.h): every request and backend
// run is counted there, and /healthz and /metrics are answered ahead of the
// route table (ops_endpoints.h).

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/actions.h"
#include "platform/config.h"
#include "platform/pipeline.h"
#include "platform/status.h"

namespace platform {

class Server {
 public:
  Server();
  ~Server();
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;

  // Loads conf/routes and views/ under `base_dir` and adds the static-file
  // controller to `actions`. `config` must outlive the server. An error names
  // the file that could not be loaded.
  // `store` (may be null in tests of the frame alone) keeps revoked session
  // ids and must outlive the server. Also refused: an app.secret shorter
  // than 32 bytes, an http.trusted_origins entry that is no origin, and an
  // entry of http.trusted_proxies, http.health_allow, http.health_deep_allow
  // or http.metrics_allow that is neither an address nor a CIDR block.
  static Status Create(const Config& config, const std::string& base_dir, ActionTable actions, Server* server,
                       StateStore* store = nullptr);

  // Binds the listening socket; `host` empty means all interfaces and `port`
  // 0 any free port (see port()).
  Status Bind(const std::string& host, int port);
  int port() const;
  // Serves until Stop. Call after Bind.
  void Serve();
  // Makes Serve return at once, dropping connections and queued requests;
  // safe from any thread.
  void Stop();

  struct ShutdownResult {
    bool drained = false;  // every connection ended before the timeout
    size_t running = 0;    // requests still being answered when it passed
  };
  // The graceful stop, from another thread while Serve runs: closes the
  // listening port at once, closes connections that wait for a request,
  // lets requests being read or answered finish (their backend commands run
  // to their end; each answer closes its connection), then makes Serve
  // return. Waits at most `timeout`; after it Serve returns all the same,
  // with requests still running on the request threads (the caller should
  // then end the process without destroying the server, which would wait
  // for them). Call once.
  ShutdownResult Shutdown(std::chrono::milliseconds timeout);

  // Calls `beat` every `every` on an I/O thread while Serve runs, so a
  // missed beat means the event loop no longer serves (the systemd
  // watchdog). Call before Serve; `every` 0 turns it off.
  void SetHeartbeat(std::chrono::microseconds every, std::function<void()> beat);

  // Queues one run of the deep health check on a request thread, which logs
  // what it finds (ops_endpoints.h, LogHealthAtStart), so that the log says
  // at start whether every engine answers, and how well; the engines' notes
  // at warn when `notes_are_warnings`, else at info. Call after Create.
  void CheckHealthSoon(bool notes_are_warnings);

  const Site& site() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
