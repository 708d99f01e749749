#pragma once
// Status: the error value of every operation that can fail.
//
// An operation returns its result through an out-parameter or a struct and a
// Status that is OK on success; a failure carries the text that callers show
// to users or write to the log. Nothing is thrown across packages.
//
//   platform::Status s = mailman::Delete(config, list);
//   if (!s.ok()) return platform::ActionResult::Error(s.message());

#include <string>
#include <utility>

namespace platform {

class Status {
 public:
  // The success value.
  static Status OK() { return Status(); }
  // A failure with its text, which is shown and logged as it stands.
  static Status Error(std::string message) { return Status(std::move(message)); }

  Status() = default;

  bool ok() const { return !failed_; }
  // The failure's text; empty for OK.
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  std::string message_;
};

}  // namespace platform
