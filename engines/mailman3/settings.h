#pragma once
// The settings of the Mailman 3 commands: section [mailman3] of the file
// named by MAILWEB_ENGINES_CONF (see common/engine_config.h).
//
//   url            REST root, default http://127.0.0.1:8001/3.1
//   user           REST user, default restadmin
//   password_file  file holding the REST password; owner-only (required)
//   domain         the lists' mail domain (required)
//   timeout        seconds a REST request may go without progress (no byte
//                  sent or received), default 10; a large answer that keeps
//                  coming may take longer, up to 60 times this in all
//   plugin         the name of mailweb's Mailman plugin in mailman.cfg
//                  ([plugin.NAME]), default "mailweb"; empty: do not use it.
//                  Without it every read and write is one REST request per
//                  list and per member
//   concurrency    REST requests in flight at once, default 4 (1..16)
//   archive_dir    Mailman's archive folder as seen from this host; the
//                  prototype archiver's archives are removed from
//                  <archive_dir>/prototype/<list address>. Empty: none.
//   archive_command.NAME
//                  a program run with the list address as its one argument
//                  to remove the archives of archiver NAME; exit 0 means
//                  removed. Overrides archive_dir for "prototype".

#include <map>
#include <string>

#include "platform/status.h"

namespace mailman3 {

struct Settings {
  std::string url;
  std::string user;
  std::string password;
  std::string domain;
  long timeout_seconds = 10;
  std::string plugin = "mailweb";
  int concurrency = 4;
  std::string archive_dir;
  std::map<std::string, std::string> archive_commands;  // archiver -> program
};

// Reads the settings and the password file. An error names what is wrong
// (missing file or section, missing domain, a password file others may read).
platform::Status LoadSettings(Settings* out);

// LoadSettings, or dies with its reason (the first line of standard error).
Settings LoadSettingsOrDie();

}  // namespace mailman3
