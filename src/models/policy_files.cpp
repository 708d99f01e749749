#include "models/policy_files.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>

#include "platform/log.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace models {

namespace {

constexpr size_t kPieceBytes = 64;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;


std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Feeds every entry of `fname` (a piece that is neither empty nor a
// comment) to `match` until it answers true. Returns whether one did.
bool ScanEntries(const std::string& fname, const std::function<bool(std::string_view)>& match) {
  File file(std::fopen(fname.c_str(), "rb"));
  if (!file) {
    int error = errno;
    if (error != ENOENT) platform::log::Error("open %s: %s", fname, ErrorText(error));
    return false;
  }
  auto entry = [&](std::string_view piece) { return !piece.empty() && piece[0] != '#' && match(piece); };
  // Pieces of a long line are handed on as soon as they are whole, so a
  // huge line never has to be held in memory.
  std::string line;
  char buffer[4096];
  int read_error = 0;
  for (;;) {
    errno = 0;
    size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    if (n < sizeof buffer && std::ferror(file.get())) read_error = errno;
    for (size_t i = 0; i < n; ++i) {
      char c = buffer[i];
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (entry(line)) return true;
        line.clear();
        continue;
      }
      if (line.size() == kPieceBytes) {
        // The 65th byte is not a line feed: the first 64 bytes are a piece.
        if (entry(line)) return true;
        line.clear();
      }
      line.push_back(c);
    }
    if (n < sizeof buffer) break;
  }
  if (std::ferror(file.get())) {
    platform::log::Error("Read failed: %s: %s", fname, ErrorText(read_error != 0 ? read_error : EIO));
    return false;
  }
  return entry(line);
}

}  // namespace

int64_t LimitInFile(const std::string& fname, std::string_view key, int64_t limit_default) {
  const std::string lower_key = platform::AsciiLower(key);
  int64_t limit = limit_default;
  ScanEntries(fname, [&](std::string_view line) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || platform::AsciiLower(line.substr(0, eq)) != lower_key) return false;
    limit = platform::ParseInt64Saturating(line.substr(eq + 1)).value_or(0);
    return true;
  });
  return limit;
}

bool IsListedInFile(std::string_view key, const std::string& fname, bool substring) {
  const std::string lower_key = platform::AsciiLower(key);
  return ScanEntries(fname, [&](std::string_view line) {
    std::string lower_line = platform::AsciiLower(line);
    return substring ? lower_key.find(lower_line) != std::string::npos : lower_key == lower_line;
  });
}

bool IsUserInAdmin(std::string_view uid) { return IsListedInFile(uid, kAdminListFile, false); }

bool IsNameInBlacklist(std::string_view name) { return IsListedInFile(name, kNameBlackListFile, true); }

}  // namespace models
