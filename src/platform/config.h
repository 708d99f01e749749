#pragma once
// The configuration file conf/app.conf: INI lines "key = value".
//
// Keys before the first "[section]" form the default section; the section
// named like the run mode overrides them; other sections are ignored. Lines
// beginning with "#" or ";" are comments. A value in double quotes is taken
// without them.
//
//   # conf/app.conf
//   app.auth.realm = "Mail System"
//   http.port = 9000
//   [dev]
//   http.port = 9001
//
//   Config c;  LoadConfig("conf/app.conf", "dev", &c);
//   c.Int("http.port")            -> 9001
//   c.String("app.auth.realm")    -> "Mail System"
//   c.IntOr("mlist.limit.members", 300)
//
// A Config is filled once at start and only read afterwards, so any number
// of threads may read it at the same time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform {

class Config {
 public:
  Config() = default;
  // A configuration holding exactly `values` (tests and tools).
  explicit Config(std::map<std::string, std::string, std::less<>> values);

  // The text of `key`, or nullopt when the key is absent.
  std::optional<std::string> String(std::string_view key) const;
  // The value of `key` read as a decimal integer with an optional sign; a
  // value that is not one counts as absent.
  std::optional<int64_t> Int(std::string_view key) const;
  // The value of `key` as a truth value ("true"/"false", "1"/"0", "on"/"off",
  // "yes"/"no", any case); anything else counts as absent.
  std::optional<bool> Bool(std::string_view key) const;

  std::string StringOr(std::string_view key, std::string_view fallback) const;
  int64_t IntOr(std::string_view key, int64_t fallback) const;
  bool BoolOr(std::string_view key, bool fallback) const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// Reads the file at `path` for `run_mode` into `*config`. A missing file is
// not an error: `*config` is left empty and every key takes its default. A
// file that cannot be parsed returns an error naming the first bad line.
Status LoadConfig(const std::string& path, std::string_view run_mode, Config* config);

}  // namespace platform
