#pragma once
// Text in UTF-8 for the text-cutting program: turning a part's bytes in
// whatever charset a mail client chose into clean UTF-8, and cutting it to a
// number of characters without splitting a character.
//
// Every function here is pure and thread-safe (iconv descriptors are opened
// and closed per call).

#include <cstddef>
#include <string>
#include <string_view>

namespace cut_text {

// `bytes` as UTF-8. `charset` is the declared charset ("" when none); when it
// is unknown or the bytes do not fit it, the usual Japanese charsets are
// tried (ISO-2022-JP when escape sequences are present, UTF-8, EUC-JP,
// Shift_JIS in its Windows form), and as a last resort undecodable bytes
// become U+FFFD. Never fails; the result is valid UTF-8, as CleanText leaves it.
std::string ToUtf8(std::string_view bytes, std::string_view charset);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// `text` (any bytes) as valid UTF-8 for a message body: invalid sequences
// become U+FFFD, CR LF and lone CR become LF, control characters other than
// LF and TAB (C0, DEL, C1) are dropped.
std::string CleanText(std::string_view text);

// The number of characters (code points) of valid UTF-8 `text`.
size_t CountChars(std::string_view text);

// The first `max_chars` characters of valid UTF-8 `text` (all of it when it
// is shorter).
std::string_view CutChars(std::string_view text, size_t max_chars);

}  // namespace cut_text
