#pragma once
// The command line: mailweb [-runMode M] [-port N] [-importPath P] [-srcPath S]
//
// A flag is one or two minus signs and its name, with its value in the next
// argument or after "=" ("-port 9000", "--port=9000"). Parsing stops at the
// first argument that is not a flag, or after "--".

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct Flags {
  std::string run_mode;
  int64_t port = 0;  // 0: the port of the configuration file
  std::string import_path;
  std::string src_path;
};

struct FlagsResult {
  enum class Outcome { kRun, kHelp, kError };
  Outcome outcome = Outcome::kRun;
  Flags flags;
  // For kHelp and kError: what goes to standard error (the reason, if any,
  // then the usage summary listing the four flags and their help texts).
  std::string message;
};

// Parses `args` (the arguments after the program's name). -h and -help ask
// for the usage (the program exits 0); an unknown flag, a missing value or a
// port that is not an integer is an error (the program exits 2).
FlagsResult ParseFlags(const std::vector<std::string>& args, const std::string& program = "mailweb");

// The application's base directory: "S/P" when both are given, P alone when
// S is empty, S alone when P is empty, "." when both are empty.
std::string BaseDirectory(const Flags& flags);

}  // namespace platform
