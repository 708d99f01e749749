#include "platform/log.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace platform::log {

namespace {
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %-5l %v";
}

bool Init(const std::string& file) {
  std::shared_ptr<spdlog::logger> logger;
  bool ok = true;
  if (!file.empty()) {
    try {
      logger = spdlog::basic_logger_mt("mailweb", file);
    } catch (const spdlog::spdlog_ex&) {
      ok = false;
    }
  }
  if (!logger) logger = spdlog::stderr_logger_mt(ok ? "mailweb" : "mailweb-stderr");
  logger->set_pattern(kPattern);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::err);
  spdlog::set_default_logger(logger);
  return ok;
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace platform::log
