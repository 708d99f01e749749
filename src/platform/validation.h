#pragma once
// The validation record: the errors of one request, in the order recorded,
// and the keep flag that carries them into the browser's next request.
//
// A check applies one or more validators to a value and records at most one
// error, that of the first validator that fails, under the check's key. The
// caller sets the message right after the check; without one, the failing
// validator's default message stays.
//
//   Validation v;
//   v.Check("mlist.Name", name, Required{}).Message("メーリングリスト名は必須です。");
//   v.Check("mlist.Name", name, MaxSize{40}).Message("...(最大 %d文字)", 40);
//   if (v.HasErrors()) v.Keep();
//
// A validator is any type with
//   bool IsSatisfied(std::string_view value) const;
//   std::string DefaultMessage() const;
// Not thread-safe: a record belongs to its request.

#include <fmt/printf.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;  // compiled patterns stay opaque here: only validation.cpp matches
}

namespace platform {

struct ValidationError {
  std::string key;  // the form field it belongs to; may be empty
  std::string message;
};

// Fails for the empty text only (a text of blanks passes).
struct Required {
  bool IsSatisfied(std::string_view value) const { return !value.empty(); }
  std::string DefaultMessage() const { return "Required"; }
};

// Fails when the text has more than `max` characters (code points of UTF-8).
struct MaxSize {
  size_t max;
  bool IsSatisfied(std::string_view value) const;
  std::string DefaultMessage() const;
};

// Fails when the pattern matches nowhere in the text (an unanchored search).
// `regexp` must outlive the validator (patterns are function-local statics).
struct Match {
  const re2::RE2& regexp;
  bool IsSatisfied(std::string_view value) const;
  std::string DefaultMessage() const;
};

// The number of code points in UTF-8 text (bytes that do not continue a
// sequence).
size_t CharacterCount(std::string_view text);

class Validation {
 public:
  // Handle to the error that a check recorded, if any.
  class Result {
   public:
    // Replaces the recorded message; printf-style when `args` are given,
    // taken unchanged otherwise. Does nothing when the check passed.
    template <typename... Args>
    Result& Message(const char* format, const Args&... args) {
      if (record_ != nullptr) {
        std::string& message = record_->errors_[index_].message;
        if constexpr (sizeof...(Args) == 0) {
          message = format;
        } else {
          message = fmt::sprintf(format, args...);
        }
      }
      return *this;
    }
    bool ok() const { return record_ == nullptr; }

   private:
    friend class Validation;
    Result(Validation* record, size_t index) : record_(record), index_(index) {}
    Validation* record_;  // null when the check passed
    size_t index_;
  };

  // Applies `validators` in order to `value`; the first that fails records
  // an error under `key` with its default message.
  template <typename... Validators>
  Result Check(std::string_view key, std::string_view value, const Validators&... validators) {
    std::string failed;
    bool found = false;
    ((found || validators.IsSatisfied(value) ? void() : (found = true, failed = validators.DefaultMessage(), void())),
     ...);
    if (!found) return Result(nullptr, 0);
    errors_.push_back({std::string(key), std::move(failed)});
    return Result(this, errors_.size() - 1);
  }

  // Appends an error as it stands (errors carried in from the last request).
  void Add(std::string key, std::string message);

  bool HasErrors() const { return !errors_.empty(); }
  const std::vector<ValidationError>& errors() const { return errors_; }

  // Carry the errors into the next request of the same browser (those with
  // a message; see KeptErrorPairs).
  void Keep() { keep_ = true; }
  bool kept() const { return keep_; }

 private:
  std::vector<ValidationError> errors_;
  bool keep_ = false;
};

// The errors that keep carries over: those with a non-empty message, as
// (key, message) pairs in order.
std::vector<std::pair<std::string, std::string>> KeptErrorPairs(const Validation& validation);

}  // namespace platform
