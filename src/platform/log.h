#pragma once
// The application log: one logger for the whole process, with debug, info,
// warn and error levels and printf-style messages (fmt's printf API).
//
//   platform::log::Info("Proc: %s %s", command, platform::log::List(args));
//
// Every message is escaped before it is written (see Escape): a value that
// holds a line break cannot start a line of its own, so nothing a user
// types can forge a log line. A line written while a request runs on the
// thread begins with that request's id in brackets (request_id.h):
// "[K7Q2M9XH4RTA] Proc: ...".
//
// Thread safety: every function may be called from any thread at any time;
// Init replaces the destination and belongs to start-up; Reopen may run
// while other threads log (it swaps the file under the log's own lock).

#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace platform::log {

enum class Level { kDebug, kInfo, kWarn, kError, kFatal };

// Writes the log to `file`, or to standard error when `file` is empty, and
// keeps messages of `level` ("debug", "info", "warn", "error"; empty means
// "info") and above. On an error the log still works: a file that cannot be
// opened leaves it on standard error, an unknown level leaves it at info;
// the Status says which, for the caller to log.
Status Init(const std::string& file, const std::string& level);

// Opens log.file anew, as Init named it, and writes to the new file from
// then on: after logrotate has renamed the old one, the next line lands in
// a fresh file of that name (made when missing, else appended to). A file
// that cannot be opened leaves the log where it was and returns the reason;
// a log on standard error (no log.file) has nothing to reopen: OK, and
// `*reopened` false. Call from one thread at a time (the signal thread).
Status Reopen(bool* reopened);

// Whether a message of `level` would be written now.
bool Enabled(Level level);

// Escapes `text` for one log line: line feed as "\n", carriage return as
// "\r", every other byte below 0x20 and 0x7f as "\xNN" (two lower-case hex
// digits). Tab stays as it is: the backend's list lines, which the runner
// logs byte for byte, are tab-separated. A backslash is kept as it is.
std::string Escape(std::string_view text);

// Writes one message (escaped here) at `level`. The templates below format
// first; call them instead.
void Write(Level level, std::string_view message);

// Formats a list of texts the way the log shows argument lists:
// its items separated by single blanks inside square brackets, "[a b c]".
std::string List(const std::vector<std::string>& items);

template <typename... Args>
void Debug(const char* format, const Args&... args) {
  if (Enabled(Level::kDebug)) Write(Level::kDebug, fmt::sprintf(format, args...));
}

template <typename... Args>
void Info(const char* format, const Args&... args) {
  if (Enabled(Level::kInfo)) Write(Level::kInfo, fmt::sprintf(format, args...));
}

// For conditions an operator should look at that are not failures.
template <typename... Args>
void Warn(const char* format, const Args&... args) {
  if (Enabled(Level::kWarn)) Write(Level::kWarn, fmt::sprintf(format, args...));
}

template <typename... Args>
void Error(const char* format, const Args&... args) {
  if (Enabled(Level::kError)) Write(Level::kError, fmt::sprintf(format, args...));
}

// Writes at info whatever log.level says, and flushes: for the few lines
// every log must hold (the server's start and stop, a reopened log).
void WriteAlways(std::string_view message);

template <typename... Args>
void Always(const char* format, const Args&... args) {
  WriteAlways(fmt::sprintf(format, args...));
}

// Logs at the highest level and flushes; callers exit right after it.
template <typename... Args>
void Fatal(const char* format, const Args&... args) {
  Write(Level::kFatal, fmt::sprintf(format, args...));
}

}  // namespace platform::log
