/*
 * Replaces spdlog's default logger with one whose sink keeps each line's level, its text and the
 * current request id in memory. The destructor installs the quiet null logger, so only the newest
 * capture receives lines.
 */
#include "support/log_capture.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "platform/request_id.h"

namespace testsupport {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> Lines() {
    // base_sink holds mutex_ while it calls sink_it_, so locking the same mutex here gives a
    // consistent copy.
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    auto level = spdlog::level::to_string_view(msg.level);
    // The logger calls the sink on the thread that logs: the request's own.
    lines_.push_back({std::string(level.data(), level.size()), std::string(msg.payload.data(), msg.payload.size()),
                      std::string(platform::CurrentRequestId())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

void InstallQuietLog() {
  auto logger = std::make_shared<spdlog::logger>("test", std::make_shared<spdlog::sinks::null_sink_mt>());
  // Lines below info, such as debug lines, are dropped.
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  logger->set_level(spdlog::level::info);
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { InstallQuietLog(); }

// Returns a copy, so later logging does not change it.
std::vector<LogLine> LogCapture::Lines() const { return sink_->Lines(); }

bool LogCapture::Contains(const std::string& level, const std::string& text) const {
  auto lines = Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const LogLine& l) { return l.level == level && l.text == text; });
}

bool LogCapture::AnyHolds(const std::string& fragment) const {
  auto lines = Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const LogLine& l) { return l.text.find(fragment) != std::string::npos; });
}

}  // namespace testsupport
