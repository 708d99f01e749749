/*
 * Reads section [mailman3] into Settings: fills in defaults, clamps the numbers into range, splits
 * each archive_command.NAME value into words and reads the password from password_file. *out is
 * written only when every step succeeds.
 */
#include "settings.h"

#include <algorithm>

#include "common/engine_config.h"

namespace mailman3 {

platform::Status LoadSettings(Settings* out) {
  engines::Section s;
  platform::Status st = engines::LoadSection("mailman3", &s);
  if (!st.ok()) return st;
  Settings r;
  r.url = s.Get("url", "http://127.0.0.1:8001/3.1");
  while (!r.url.empty() && r.url.back() == '/') r.url.pop_back();
  r.user = s.Get("user", "restadmin");
  r.domain = s.Get("domain", "");
  if (r.domain.empty()) return platform::Status::Error("[mailman3] domain is not set");
  // The timeout is clamped to 1..3600 seconds, e.g. 0 becomes 1.
  r.timeout_seconds = std::clamp<long long>(s.GetInt("timeout", 10), 1, 3600);
  r.plugin = s.Get("plugin", "mailweb");
  r.concurrency = static_cast<int>(std::clamp<long long>(s.GetInt("concurrency", 4), 1, 16));
  r.archive_dir = s.Get("archive_dir", "");
  constexpr std::string_view kCommand = "archive_command.";
  for (const auto& [key, value] : s.values) {
    if (!key.starts_with(kCommand)) continue;
    std::vector<std::string> words;
    // Splits at spaces and tabs with no quoting: "a  b\tc" gives {a, b, c}; a blank value gives no
    // words, and the key is skipped.
    for (size_t at = 0; (at = value.find_first_not_of(" \t", at)) != std::string::npos;) {
      const size_t end = std::min(value.find_first_of(" \t", at), value.size());
      words.push_back(value.substr(at, end - at));
      at = end;
    }
    // Stored under the name after the prefix, e.g. archive_command.prototype under "prototype".
    if (!words.empty()) r.archive_commands[key.substr(kCommand.size())] = std::move(words);
  }
  st = engines::ReadSecretFile(s.Get("password_file", ""), &r.password);
  if (!st.ok()) return st;
  *out = std::move(r);
  return platform::Status::OK();
}

Settings LoadSettingsOrDie() {
  Settings s;
  platform::Status st = LoadSettings(&s);
  if (!st.ok()) engines::Die(st.message());
  return s;
}

}  // namespace mailman3
