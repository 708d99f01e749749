#pragma once
// The program's own validators, used with platform::Validation::Check.
//
//   v.Check("mlist.PostFrom", mlist.PostFrom, ValidatorError{}).Message("...");
//   v.Check("mlist.Name", mlist.Name, validatorNoMatch{nameInvalidRe()}).Message("...");
//
// Both are plain values with no state of their own; any number of threads
// may use them at once (RE2 matching is thread-safe).

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace models {

// Never passes: records an error the caller has already decided on.
// Default message "Validation Error".
struct ValidatorError {
  bool IsSatisfied(std::string_view value) const;
  std::string DefaultMessage() const;
};

// Passes exactly when `Regexp` finds no match anywhere in the text.
// Default message "Must not match <pattern>\n". `Regexp` must outlive the
// validator (the patterns are function-local statics).
struct validatorNoMatch {
  const RE2& Regexp;
  bool IsSatisfied(std::string_view value) const;
  std::string DefaultMessage() const;
};

}  // namespace models
