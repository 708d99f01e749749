#pragma once
// A throwaway slapd for the LDAP engine's tests: back_mdb in a temporary
// directory, the core, cosine, nis and inetOrgPerson schemas and the shipped
// mail-alternate.schema, listening on a free port of 127.0.0.1, loaded with
// two users and a service account, and stopped by its pid at the end.
//
// Users (uid, password, addresses):
//   taro    "se:cret pw"  taro@example.ac.jp; alternates t-yamada@example.ac.jp, shared@example.ac.jp
//   hanako  "hanako-pw"   hanako@example.ac.jp; alternate shared@example.ac.jp
// It speaks TLS on a second port and StartTLS on the first.
// Only the service account cn=mailweb,ou=services may read the entries.
//
// Also writes an engines settings file with an [ldap] section for it and
// points MAILWEB_ENGINES_CONF at it while the fixture lives.

#include <memory>
#include <string>

#include "support/daemons.h"
#include "support/temp_dir.h"

namespace testsupport {

class Slapd {
 public:
  Slapd();
  ~Slapd();
  bool ready() const { return daemon_ && daemon_->ready(); }
  std::string Log() const;
  int port() const { return port_; }          // ldap:// (StartTLS offered)
  int tls_port() const { return tls_port_; }  // ldaps://
  // The server's certificate, self-signed for 127.0.0.1.
  std::string certificate() const { return dir() + "/server.crt"; }
  const std::string& dir() const { return dir_.path(); }
  // Rewrites the settings file with `extra` lines appended to [ldap] (later
  // keys win).
  void WriteSettings(const std::string& extra = "") const;

 private:
  TempDir dir_;
  int port_ = 0;
  int tls_port_ = 0;
  std::string setup_error_;
  std::unique_ptr<Daemon> daemon_;
};

}  // namespace testsupport
