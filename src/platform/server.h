#pragma once
// The HTTP server: loads the deployment files of a base directory, then
// serves requests through the pipeline on `http.threads` threads.
//
//   Server server;
//   Status s = Server::Create(config, ".", std::move(actions), &server);
//   s = server.Bind("", 9000);      // "" = all interfaces; port 0 = any free port
//   server.Serve();                 // until Stop() is called from another thread
//
// Create reads conf/routes and compiles views/ once; requests then do only
// their own work. Settings read here: http.threads, http.queue, the limits
// (http.max_header_bytes, http.max_body_bytes, http.read_timeout,
// http.min_body_rate, http.idle_timeout, http.max_connections), app.secret,
// cookie.prefix, cookie.secure, results.compressed, i18n.default_language,
// session.max_age, session.idle_timeout, http.trusted_origins.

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
  // than 32 bytes, and an http.trusted_origins entry that is no origin.
  static Status Create(const Config& config, const std::string& base_dir, ActionTable actions, Server* server,
                       StateStore* store = nullptr);

  // Binds the listening socket; `host` empty means all interfaces and `port`
  // 0 any free port (see port()).
  Status Bind(const std::string& host, int port);
  int port() const;
  // Serves until Stop. Call after Bind.
  void Serve();
  // Makes Serve return; safe from any thread.
  void Stop();

  const Site& site() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
