#pragma once
// Fake backend commands for tests: small shell scripts on PATH that record
// each run (command, arguments, standard input) and then do what the test
// says.
//
//   FakeBackend backend;
//   backend.Install("mm-lists", "printf 'team\\tlists.example.ac.jp\\t...\\n'");
//   backend.Install("mm-delete", "echo 'no such list' >&2; exit 1");
//   ... run the code under test ...
//   auto runs = backend.Runs("mm-lists");
//   EXPECT_EQ(runs[0].args, (std::vector<std::string>{"--owner", "a@x.jp"}));
//
// The script body runs in /bin/sh after the input was read to its end; "$@"
// holds the arguments and "$FAKE_STDIN" names a file with the input.

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

struct CommandRun {
  std::string command;
  std::vector<std::string> args;
  std::string input;
};

class FakeBackend {
 public:
  // Puts a fresh directory first on PATH for the fake's lifetime.
  FakeBackend();

  void Install(const std::string& command, const std::string& body) const;
  // Every run of an installed command, in the order they started.
  std::vector<CommandRun> Runs() const;
  std::vector<CommandRun> Runs(const std::string& command) const;
  void ClearRuns() const;
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  PathPrepend path_;
};

}  // namespace testsupport
