/*
 * Compiles the e-mail pattern once, on first call, and matches whole texts against that shared
 * instance.
 */
#include "models/email.h"

namespace models {

const RE2& EmailPattern() {
  static const RE2 pattern(
      R"re(^[\w!#$%&'*+/=?^_`{|}~-]+(?:\.[\w!#$%&'*+/=?^_`{|}~-]+)*@(?:[\w](?:[\w-]*[\w])?\.)+[a-zA-Z0-9](?:[\w-]*[\w])?$)re");
  return pattern;
}

bool IsEmail(std::string_view text) { return RE2::FullMatch(text, EmailPattern()); }

}  // namespace models
