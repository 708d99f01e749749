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
//                  a command line (words split at blanks, no shell) that
//                  removes the archives of archiver NAME: run with the list
//                  address added as its last argument, exit 0 meaning
//                  removed; before anything is deleted it is run with
//                  "--dry-run" and the address added, exit 0 meaning it
//                  could remove them. Overrides archive_dir for "prototype".
//                  E.g. "/usr/bin/sudo -n -u list
//                  /usr/lib/mailweb/mailman3/mm-archive-remove
//                  /var/lib/mailman3/archives/prototype".

#include <map>
#include <string>
#include <vector>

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
  std::map<std::string, std::vector<std::string>> archive_commands;  // archiver -> program and its first arguments
};

// Reads the settings and the password file. An error names what is wrong
// (missing file or section, missing domain, a password file others may read).
platform::Status LoadSettings(Settings* out);

// LoadSettings, or dies with its reason (the first line of standard error).
Settings LoadSettingsOrDie();

}  // namespace mailman3
