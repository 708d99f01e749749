/*
 * Installs shell scripts into a temporary bin folder that is placed first on PATH. Each run takes
 * its number from a counter file and records its command, its NUL-ended arguments and its standard
 * input under runs/. Runs reads these records back in start order.
 */
#include "support/fake_backend.h"

#include <algorithm>
#include <filesystem>

namespace testsupport {

namespace fs = std::filesystem;

// dir_ is declared before path_, so its path is ready when path_ is built.
FakeBackend::FakeBackend() : path_(dir_.path() + "/bin") { fs::create_directories(dir_.path() + "/bin"); }

void FakeBackend::Install(const std::string& command, const std::string& body) const {
  const std::string& d = dir_.path();
  dir_.Write("bodies/" + command, body + "\n");
  // The body is sourced rather than executed, so it sees the script's "$@" and FAKE_STDIN; the
  // six-digit folder name keeps string order equal to start order.
  dir_.WriteExecutable("bin/" + command,
                       "#!/bin/sh\n"
                       "d='" + d + "'\n"
                       "n=$(cat \"$d/seq\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/seq\"\n"
                       "r=\"$d/runs/$(printf %06d $n)\"\n"
                       "mkdir -p \"$r\"\n"
                       "printf '%s' '" + command + "' > \"$r/command\"\n"
                       "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$r/args\"\n"
                       "cat > \"$r/stdin\"\n"
                       "FAKE_STDIN=\"$r/stdin\"; export FAKE_STDIN\n"
                       ". \"$d/bodies/" + command + "\"\n");
}

std::vector<CommandRun> FakeBackend::Runs() const {
  std::vector<std::string> dirs;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_.path() + "/runs", ec)) dirs.push_back(e.path().string());
  // Sorting the zero-padded names puts 000009 before 000010, which restores start order; a missing
  // runs folder gives no runs.
  std::sort(dirs.begin(), dirs.end());
  std::vector<CommandRun> runs;
  for (const auto& r : dirs) {
    CommandRun run;
    run.command = ReadFile(r + "/command");
    std::string args = ReadFile(r + "/args");
    // Every argument ends with \0, so "a\0\0" yields "a" followed by an empty argument.
    for (size_t start = 0, end; (end = args.find('\0', start)) != std::string::npos; start = end + 1) {
      run.args.push_back(args.substr(start, end - start));
    }
    run.input = ReadFile(r + "/stdin");
    runs.push_back(std::move(run));
  }
  return runs;
}

std::vector<CommandRun> FakeBackend::Runs(const std::string& command) const {
  std::vector<CommandRun> runs;
  for (auto& run : Runs()) {
    if (run.command == command) runs.push_back(std::move(run));
  }
  return runs;
}

void FakeBackend::ClearRuns() const {
  std::error_code ec;
  fs::remove_all(dir_.path() + "/runs", ec);
  // Removing seq makes numbering restart at 000001.
  fs::remove(dir_.path() + "/seq", ec);
}

}  // namespace testsupport
