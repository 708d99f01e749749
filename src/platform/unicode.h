#pragma once
// Unicode checks and the folding under which two typed names count as one.
//
//   IsUtf8("taro")                       -> true
//   IsUtf8("bad\xff")                    -> false
//   FoldName(" Taro")                    -> "taro"
//   FoldName("ｔａｒｏ\u3000")            -> "taro"   (full width, ideographic space)
//   FoldName("TARO\u00a0")               -> "taro"   (no-break space)
//   FoldName("ta\u200bro")               -> "taro"   (default ignorables go)
//   FoldName("z1\0x"), FoldName("a\tb")  -> nullopt (control characters)
//   FoldName("\xff")                     -> nullopt (not UTF-8)
//
// Thread-safe: pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF). NUL bytes count as well-formed.
bool IsUtf8(std::string_view text);

// Whether `text` holds a C0 or C1 control character or DEL (NUL included).
// Meaningful for UTF-8 text; bytes of a broken sequence are not looked at.
bool HasControlCharacter(std::string_view text);

// `name` in NFKC with case folded and default ignorable code points removed
// (NFKC_Casefold), with white space of any width trimmed at both ends:
// the form under which a directory that ignores case, width and
// surrounding blanks would find the same account. nullopt when `name` is
// not UTF-8 or holds a control character.
std::optional<std::string> FoldName(std::string_view name);

// `text` cut to at most `max_bytes` bytes without splitting a UTF-8
// sequence (a broken one at the cut goes).
std::string_view TruncateUtf8(std::string_view text, size_t max_bytes);

}  // namespace platform
