#pragma once
// Test helpers for the application log.

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Makes the application log keep its lines in memory instead of printing
// them, so test output stays readable. Called by the test main.
void InstallQuietLog();

struct LogLine {
  std::string level;  // "info", "error", "critical", ...
  std::string text;
  std::string request_id;  // the id of the request the line was written in, or ""
};

// Collects every log line written while it lives (from any thread).
//
//   LogCapture log;
//   RunSomething();
//   EXPECT_TRUE(log.Contains("error", "Proc: x failed: exit status 3"));
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<LogLine> Lines() const;
  // Whether a line of `level` equals `text` exactly.
  bool Contains(const std::string& level, const std::string& text) const;
  // Whether any line at any level holds `fragment`.
  bool AnyHolds(const std::string& fragment) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace testsupport
