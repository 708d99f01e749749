#pragma once
// Header fields of the plain-text copy, written for 7-bit transport: text
// that is not printable ASCII goes into RFC 2047 encoded-words in UTF-8
// (base64), lines are folded, and no value can add a line of its own.
//
// Every function is pure and thread-safe; results end without a line feed.

#include <gmime/gmime.h>

#include <string>
#include <string_view>

namespace cut_text {

// "NAME: VALUE" for an unstructured field (Subject, X-Loop). `value` is
// UTF-8; line breaks and tabs in it become blanks and other control
// characters are dropped. Printable ASCII stays as it is (folded at blanks
// past 78 columns) unless it holds "=?"; anything else is written as
// encoded-words of at most 39 bytes of text each, one to a line, never
// splitting a character.
std::string UnstructuredField(std::string_view name, std::string_view value);

// A display name as an RFC 5322 phrase: atoms as they are, other printable
// ASCII as a quoted string, anything else as encoded-words.
std::string Phrase(std::string_view name);

// "NAME: a, b" for an address field (From, To, Reply-To) from the parsed
// list (borrowed; names already decoded to UTF-8 by GMime), each address
// on its own line after the first. Domains are written in their ASCII
// (IDNA) form; addresses that still hold anything but printable ASCII, or
// angle brackets, are left out. "" when none is left.
std::string AddressField(std::string_view name, InternetAddressList* list);

}  // namespace cut_text
