#include "platform/log.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/request_id.h"

namespace platform::log {

namespace {

// %* is the request id in brackets and a blank, or nothing outside a request.
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %-5l %*%v";

// Writes the calling thread's request id: the logger formats on the thread
// that logs, so each line gets the id of its own request.
class RequestIdFlag : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
    const std::string_view id = CurrentRequestId();
    if (id.empty()) return;
    dest.push_back('[');
    dest.append(id.data(), id.data() + id.size());
    dest.push_back(']');
    dest.push_back(' ');
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<RequestIdFlag>(); }
};

spdlog::level::level_enum ToSpdlog(Level level) {
  switch (level) {
    case Level::kDebug: return spdlog::level::debug;
    case Level::kInfo: return spdlog::level::info;
    case Level::kWarn: return spdlog::level::warn;
    case Level::kError: return spdlog::level::err;
    case Level::kFatal: return spdlog::level::critical;
  }
  return spdlog::level::info;
}

// The logger's one sink: it hands every line to the current destination
// (log.file, or standard error), which Reopen swaps under this sink's lock
// while other threads log. Keeps the configured file name for Reopen.
class Destination final : public spdlog::sinks::dist_sink_mt {
 public:
  explicit Destination(std::string file) : file_(std::move(file)) {}
  const std::string& file() const { return file_; }

 private:
  const std::string file_;
};

}  // namespace

Status Init(const std::string& file, const std::string& level) {
  std::string problem;
  // Made outside spdlog's registry, so that Init may run again (tests).
  spdlog::sink_ptr sink;
  if (!file.empty()) {
    try {
      sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(file);
    } catch (const spdlog::spdlog_ex&) {
      problem = "cannot open log.file " + file + "; logging to standard error";
    }
  }
  if (!sink) sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto destination = std::make_shared<Destination>(file);
  destination->add_sink(std::move(sink));
  auto logger = std::make_shared<spdlog::logger>("mailweb", std::move(destination));

  spdlog::level::level_enum threshold = spdlog::level::info;
  if (level == "debug") {
    threshold = spdlog::level::debug;
  } else if (level == "warn") {
    threshold = spdlog::level::warn;
  } else if (level == "error") {
    threshold = spdlog::level::err;
  } else if (!level.empty() && level != "info") {
    problem += std::string(problem.empty() ? "" : "; ") + "unknown log.level \"" + Escape(level) +
               "\" (debug, info, warn or error); logging at info";
  }
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<RequestIdFlag>('*').set_pattern(kPattern);
  logger->set_formatter(std::move(formatter));
  logger->set_level(threshold);
  logger->flush_on(spdlog::level::err);
  spdlog::set_default_logger(logger);
  return problem.empty() ? Status::OK() : Status::Error(problem);
}

Status Reopen(bool* reopened) {
  *reopened = false;
  const auto logger = spdlog::default_logger();
  const auto destination =
      logger->sinks().empty() ? nullptr : std::dynamic_pointer_cast<Destination>(logger->sinks().front());
  if (destination == nullptr || destination->file().empty()) return Status::OK();
  // The new file first: when it cannot be opened, the old one stays.
  spdlog::sink_ptr sink;
  try {
    sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(destination->file());
  } catch (const spdlog::spdlog_ex& e) {
    return Status::Error("cannot reopen log.file " + destination->file() + " (" + e.what() + "); logging goes on where it was");
  }
  sink->set_pattern(kPattern);
  destination->set_sinks({std::move(sink)});
  *reopened = true;
  return Status::OK();
}

bool Enabled(Level level) { return spdlog::default_logger_raw()->should_log(ToSpdlog(level)); }

std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if ((ch < 0x20 && ch != '\t') || ch == 0x7f) {
      out += "\\x";
      out += kHex[ch >> 4];
      out += kHex[ch & 0xf];
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

void Write(Level level, std::string_view message) {
  auto* logger = spdlog::default_logger_raw();
  logger->log(ToSpdlog(level), std::string_view(Escape(message)));
  if (level == Level::kFatal) logger->flush();
}

void WriteAlways(std::string_view message) {
  auto* logger = spdlog::default_logger_raw();
  const std::string text = Escape(message);
  // Past the logger's threshold, straight to its sink (which keeps none).
  const spdlog::details::log_msg msg(logger->name(), spdlog::level::info, text);
  for (const auto& sink : logger->sinks()) {
    sink->log(msg);
    sink->flush();
  }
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
