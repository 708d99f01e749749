#pragma once
// The [ldap] section of MAILWEB_ENGINES_CONF: how the directory commands
// reach the directory and which attributes they read.
//
//   engines::ldap::Settings s;
//   platform::Status st = engines::ldap::LoadSettings(&s);
//   if (!st.ok()) engines::Die(st.message());
//
// Nothing here keeps state; a command loads its settings once at start.

#include <string>

#include "platform/status.h"

namespace engines::ldap {

struct Settings {
  std::string uri = "ldap://127.0.0.1";  // ldap://, ldaps:// or ldapi://
  bool start_tls = false;                 // StartTLS on an ldap:// URI; never falls back to plain
  std::string ca_file;                    // CA certificates for ldaps/StartTLS; empty: the system's
  std::string base;                       // search base, required
  std::string bind_dn;                    // service account; empty: anonymous searches
  std::string bind_password;              // read from bind_password_file
  int network_timeout = 5;                // seconds to connect
  int timeout = 10;                       // seconds for each operation
  std::string uid_attribute = "uid";
  std::string mail_attribute = "mail";
  std::string alternate_attribute = "mailAlternateAddress";
};

// Reads section [ldap]; the service password from the owner-only file named
// by bind_password_file (required when bind_dn is set). An error names the
// key or file at fault.
platform::Status LoadSettings(Settings* out);

}  // namespace engines::ldap
