#pragma once
// Address lists typed into the forms' text areas: one address to a line,
// optionally followed by more text (a display name, or a mobile size).
//
//   splitEmailsStr(config, "a@example.jp  Taro Yamada\r\n# comment\n\nbad")
//     -> members {{"a@example.jp", "Taro Yamada"}, {"bad", ""}},
//        emails_invalid {"bad"}
//   splitEmailsSizeStr("m@mobile.example.jp 50\nn@mobile.example.jp")
//     -> emails {{"m@mobile.example.jp", 50}, {"n@mobile.example.jp", 100}}
//   joinStringsN({"a", "b", "c", "d"}, ", ", 3) -> "a, b, c,  ..."
//
// Lines: the text is cut at every run of white space holding a line break;
// blanks and tabs are trimmed from each line; empty lines and lines starting
// with "#" are skipped; a line's first column ends at its first white space,
// the rest (inner white space kept) is the second column.
//
// None of these fails and none records validation errors: callers record
// their own error for their field when emails_invalid is not empty.
// Thread safety: all may run on any number of threads at once; the patterns
// are compiled once and only read.

#include <re2/re2.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/forward.h"
#include "models/mlist.h"
#include "platform/config.h"
#include "platform/status.h"

namespace controllers {

// The separator between lines: white space holding at least one CR or LF.
const RE2& emailsLineSepRe();
// The separator between a line's first column and the rest.
const RE2& emailColsSepRe();
// The separator of a comma-separated field, with the white space around it.
const RE2& emailsSepRe();
// The e-mail pattern (models::EmailPattern); a text is an address when the
// whole text matches (RE2::FullMatch).
const RE2& emailValidator();

// Whether every pattern above compiled; an error naming the first that did
// not. Start-up calls it and stops the program on an error.
platform::Status CheckEmailPatterns();

struct SplitEmails {
  std::vector<models::MMember> members;     // one per line, invalid ones included
  std::vector<std::string> emails_invalid;  // rejected addresses, in line order
};

// Members from `emails_str`. An address is rejected when it is not an e-mail,
// or when its domain, lower-cased, equals the configured `mlist.domain`
// (default "*", which matches nothing) and its local part is an account of
// this host (getpwnam_r; a failed lookup counts as no account). Reads the
// configuration and the password database at every call; blocks while the
// lookup runs.
SplitEmails splitEmailsStr(const platform::Config& config, std::string_view emails_str);

struct SplitEmailsSize {
  std::vector<models::EmailAndSizeMax> emails;  // the accepted lines only
  std::vector<std::string> emails_invalid;      // rejected addresses, in line order
  // Accepted addresses whose size text is not an optional sign and digits
  // ("abc", "200 extra words"), in line order; their SizeMax is 0.
  std::vector<std::string> sizes_unreadable;
};

// Mobile targets from `emails_str`: "address" (size 100) or "address size".
// A size that is not an optional sign and digits, or is negative, gives 0;
// one beyond the 64-bit range gives INT64_MAX (0 when negative).
SplitEmailsSize splitEmailsSizeStr(std::string_view emails_str);

// The first `max` texts of `strs` joined by `sep`; when there are more,
// `sep` and " ..." follow.
std::string joinStringsN(const std::vector<std::string>& strs, std::string_view sep, size_t max);

}  // namespace controllers
