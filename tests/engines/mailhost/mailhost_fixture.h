#pragma once
// A throwaway mail host for the mail-host engine's tests, which must run as
// root: real accounts mailweb-test-taro and mailweb-test-hanako (uids from
// 1000 up, homes in a temporary directory) and the system account
// mailweb-test-sys, made afresh (a leftover of an earlier run is removed
// first) and removed at the end; and an sshd on a free port of 127.0.0.1 with
// its own host key and config, which lets root in only with the test's key,
// whose forced command is the built mailweb-mailhost. It writes the [mailhost]
// settings for ssh-command-local and points MAILWEB_ENGINES_CONF at them
// while the fixture lives.

#include <memory>
#include <string>
#include <vector>

#include "support/daemons.h"
#include "support/temp_dir.h"

namespace testsupport {

struct HostUser {
  std::string name;
  unsigned uid = 0;
  unsigned gid = 0;
  std::string home;
};

class MailHost {
 public:
  MailHost();
  ~MailHost();
  // Empty when everything was set up; otherwise what failed.
  const std::string& error() const { return error_; }
  std::string Log() const { return daemon_ ? daemon_->Log() : ""; }
  const std::string& dir() const { return dir_.path(); }
  const HostUser& taro() const { return users_.at(0); }
  const HostUser& hanako() const { return users_.at(1); }
  const HostUser& system() const { return users_.at(2); }
  // Rewrites the settings with `extra` lines appended to [mailhost] (later
  // keys win).
  void WriteSettings(const std::string& extra = "") const;

 private:
  void Fail(const std::string& what) {
    if (error_.empty()) error_ = what;
  }
  void AddUser(const std::string& name, bool system);

  TempDir dir_;
  std::vector<HostUser> users_;
  int port_ = 0;
  std::string error_;
  std::unique_ptr<Daemon> daemon_;
};

}  // namespace testsupport
