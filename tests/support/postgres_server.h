#pragma once
// A throwaway PostgreSQL server for tests: a fresh cluster (initdb) in a
// temporary directory, on a free port of 127.0.0.1 with its unix socket in
// that directory, with a database "mailweb" that the user "mailweb" owns
// (trust authentication, loopback only). When the test runs as root the
// server runs as the unprivileged user "postgres", which owns the directory.
//
//   PostgresServer pg;
//   ASSERT_TRUE(pg.ok()) << pg.error();
//   OpenPostgresStateStore(pg.url(), &store);
//
// The server is stopped by its pid (fast shutdown, then SIGKILL if it
// lingers) and its files removed when the object ends, also when the test
// failed. Debian's postgresql package must be installed (scripts/setup).

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

namespace testsupport {

class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool ok() const { return error_.empty(); }
  // Why the server could not be started (with the end of its log).
  const std::string& error() const { return error_; }
  // "postgresql://mailweb@127.0.0.1:PORT/mailweb"
  std::string url() const;
  int port() const { return port_; }

  // Stops the server now (the same as the destructor does); a second call
  // does nothing.
  void Stop();

 private:
  std::string Start();

  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace testsupport
