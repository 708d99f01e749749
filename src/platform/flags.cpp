/*
 * Parses the command line into Flags in a single pass, returning early with a help or error
 * outcome, and derives the base directory from the two path flags. Usage builds the text shown
 * with help and with every error from the kFlags table.
 */
#include "platform/flags.h"

#include "platform/numbers.h"

namespace platform {

namespace {

struct FlagInfo {
  const char* name;
  const char* type;  // shown in the usage
  const char* help;
};

// Listed in the usage in this (alphabetical) order.
constexpr FlagInfo kFlags[] = {
    {"importPath", "string", "Import path for the app."},
    {"port", "int", "By default, read from app.conf"},
    {"runMode", "string", "Run mode."},
    {"srcPath", "string", "Path to the source root."},
};

std::string Usage(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& f : kFlags) {
    out += std::string("  -") + f.name + " " + f.type + "\n    \t" + f.help + "\n";
  }
  return out;
}

FlagsResult Fail(const std::string& reason, const std::string& program) {
  return {FlagsResult::Outcome::kError, {}, reason + "\n" + Usage(program)};
}

}  // namespace

FlagsResult ParseFlags(const std::vector<std::string>& args, const std::string& program) {
  FlagsResult result;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any argument not starting with '-' ends flag parsing, leaving it and all later
    // arguments unread.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag argument
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string name = arg.substr(dashes);
    // Rejects forms such as "---port" and "-=9000".
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg, program);

    std::string value;
    bool has_value = false;
    // Splits at the first '=', so "-runMode=a=b" gives the value "a=b" and "-runMode=" an empty
    // one.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // Help wins over everything after it, but an error in an earlier flag has already returned.
    if (name == "h" || name == "help") return {FlagsResult::Outcome::kHelp, {}, Usage(program)};

    std::string* text_target = nullptr;
    bool is_port = false;
    if (name == "runMode") {
      text_target = &result.flags.run_mode;
    } else if (name == "importPath") {
      text_target = &result.flags.import_path;
    } else if (name == "srcPath") {
      text_target = &result.flags.src_path;
    } else if (name == "port") {
      is_port = true;
    } else {
      return Fail("flag provided but not defined: -" + name, program);
    }

    if (!has_value) {
      // The next argument is taken as the value even when it looks like a flag: "-runMode -port"
      // sets run_mode to "-port".
      if (i + 1 >= args.size()) return Fail("flag needs an argument: -" + name, program);
      value = args[++i];
    }
    if (is_port) {
      auto port = ParseInt64(value);
      if (!port) return Fail("invalid value \"" + value + "\" for flag -" + name + ": parse error", program);
      // A repeated flag overwrites the earlier value.
      result.flags.port = *port;
    } else {
      *text_target = value;
    }
  }
  return result;
}

std::string BaseDirectory(const Flags& flags) {
  if (!flags.src_path.empty() && !flags.import_path.empty()) return flags.src_path + "/" + flags.import_path;
  if (!flags.import_path.empty()) return flags.import_path;
  if (!flags.src_path.empty()) return flags.src_path;
  return ".";
}

}  // namespace platform
