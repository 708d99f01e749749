#pragma once
// The e-mail pattern: which texts the application accepts as mail addresses,
// in forms and in a user's forwarding file.
//
// A valid address is dot-separated atoms of ASCII letters, digits and
// !#$%&'*+/=?^_`{|}~- , one "@", and a domain of at least two labels; no
// display name, angle brackets, white space or non-ASCII letters.
//
//   IsEmail("taro.yamada@example.ac.jp")   -> true
//   IsEmail("Taro <taro@example.ac.jp>")   -> false
//   IsEmail("taro@localhost")              -> false
//
// Thread safety: the pattern is compiled on first use (thread-safe static
// initialisation) and only read afterwards; any thread may match at once.

#include <re2/re2.h>

#include <string_view>

namespace models {

// The compiled pattern; lives for the whole process. Check ok() at start.
const RE2& EmailPattern();

// Whether the WHOLE of `text` is a mail address.
bool IsEmail(std::string_view text);

}  // namespace models
