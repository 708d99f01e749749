#pragma once
// The application log: one logger for the whole process, with info and error
// levels and printf-style messages (fmt's printf API).
//
//   platform::log::Info("Proc: %s %s", command, platform::log::List(args));
//
// Thread safety: every function may be called from any thread at any time;
// Init and the test hooks replace the destination and belong to start-up.

#include <fmt/printf.h>
#include <spdlog/spdlog.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

// Writes the log to `file`, or to standard error when `file` is empty.
// Returns false (and keeps standard error) when the file cannot be opened.
bool Init(const std::string& file);

// Formats a list of texts the way the log shows argument lists:
// its items separated by single blanks inside square brackets, "[a b c]".
std::string List(const std::vector<std::string>& items);

template <typename... Args>
void Info(const char* format, const Args&... args) {
  auto* logger = spdlog::default_logger_raw();
  if (!logger->should_log(spdlog::level::info)) return;
  logger->log(spdlog::level::info, std::string_view(fmt::sprintf(format, args...)));
}

template <typename... Args>
void Error(const char* format, const Args&... args) {
  auto* logger = spdlog::default_logger_raw();
  if (!logger->should_log(spdlog::level::err)) return;
  logger->log(spdlog::level::err, std::string_view(fmt::sprintf(format, args...)));
}

// For conditions an operator should look at that are not failures.
template <typename... Args>
void Warn(const char* format, const Args&... args) {
  auto* logger = spdlog::default_logger_raw();
  if (!logger->should_log(spdlog::level::warn)) return;
  logger->log(spdlog::level::warn, std::string_view(fmt::sprintf(format, args...)));
}

// Logs at the highest level; callers exit right after it.
template <typename... Args>
void Fatal(const char* format, const Args&... args) {
  spdlog::default_logger_raw()->log(spdlog::level::critical,
                                    std::string_view(fmt::sprintf(format, args...)));
  spdlog::default_logger_raw()->flush();
}

}  // namespace platform::log
