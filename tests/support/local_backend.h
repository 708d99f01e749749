#pragma once
// The project's local backend for one test: its commands (build/backend/)
// first on PATH and a fresh data folder as MAILWEB_DATA, both undone at the
// end.
//
//   testsupport::LocalBackend local;
//   local.Run("printf 'pw' | mailweb-admin user-add taro 1001 taro@example.ac.jp");
//   AppServer app;   // its requests run the local commands

#include <string>

#include "support/temp_dir.h"

namespace testsupport {

class LocalBackend {
 public:
  LocalBackend();
  ~LocalBackend();
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  const std::string& data() const { return data_.path(); }
  // Runs `shell` (sh -c) with the local commands on PATH; its exit status.
  int Run(const std::string& shell) const;

 private:
  TempDir data_;
  PathPrepend path_;
};

}  // namespace testsupport
