/*
 * Reads the INI file with inih, whose callback sorts each entry into the default section or the
 * run mode's section and drops the rest. The mode's entries are then laid over the defaults in a
 * single map. The getters interpret the stored text on each call, so a malformed number or truth
 * value reads as absent and the *Or forms return their fallback.
 */
#include "platform/config.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/numbers.h"
#include "platform/text.h"

namespace platform {

Config::Config(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}

std::optional<std::string> Config::String(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<int64_t> Config::Int(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return ParseInt64(it->second);
}

std::optional<bool> Config::Bool(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  const std::string v = AsciiLower(it->second);
  if (v == "true" || v == "1" || v == "on" || v == "yes") return true;
  if (v == "false" || v == "0" || v == "off" || v == "no") return false;
  return std::nullopt;
}

std::string Config::StringOr(std::string_view key, std::string_view fallback) const {
  auto v = String(key);
  return v ? *v : std::string(fallback);
}

int64_t Config::IntOr(std::string_view key, int64_t fallback) const { return Int(key).value_or(fallback); }

bool Config::BoolOr(std::string_view key, bool fallback) const { return Bool(key).value_or(fallback); }

namespace {

struct ParseState {
  std::string_view run_mode;
  std::map<std::string, std::string, std::less<>> defaults;
  std::map<std::string, std::string, std::less<>> mode;
};

std::string Unquote(std::string value) {
  // Only one outer pair of double quotes is removed; a value that is a lone quote character is
  // kept as it is.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

int OnEntry(void* user, const char* section, const char* name, const char* value) {
  auto* state = static_cast<ParseState*>(user);
  // A null name marks a section line, not an entry; returning nonzero tells inih to keep parsing.
  if (name == nullptr) return 1;  // a section line
  std::string v = Unquote(value ? value : "");
  if (section[0] == '\0') {
    state->defaults[name] = std::move(v);
  } else if (!state->run_mode.empty() && state->run_mode == section) {
    state->mode[name] = std::move(v);
  }
  return 1;
}

}  // namespace

Status LoadConfig(const std::string& path, std::string_view run_mode, Config* config) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (!file) {
    // errno is read straight after fopen fails, before any other call can change it.
    if (errno == ENOENT) {
      *config = Config();
      return Status::OK();
    }
    return Status::Error(path + ": " + std::strerror(errno));
  }
  ParseState state{run_mode, {}, {}};
  int line = ini_parse_file(file.get(), &OnEntry, &state);
  // A nonzero result is the number of the first line inih could not parse.
  if (line != 0) {
    return Status::Error(path + ":" + std::to_string(line) + ": cannot parse this line");
  }
  // Mode entries overwrite defaults with the same key: http.port 9000 under a [dev] value of 9001
  // gives 9001.
  for (auto& [k, v] : state.mode) state.defaults[k] = v;
  *config = Config(std::move(state.defaults));
  return Status::OK();
}

}  // namespace platform
