/*
 * Gives the two validators their checks and default messages: ValidatorError always fails, and
 * validatorNoMatch passes only when its pattern matches no part of the text.
 */
#include "models/validators.h"

namespace models {

bool ValidatorError::IsSatisfied(std::string_view) const { return false; }

std::string ValidatorError::DefaultMessage() const { return "Validation Error"; }

bool validatorNoMatch::IsSatisfied(std::string_view value) const { return !RE2::PartialMatch(value, Regexp); }

std::string validatorNoMatch::DefaultMessage() const { return "Must not match " + Regexp.pattern() + "\n"; }

}  // namespace models
