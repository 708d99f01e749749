#include "platform/unicode.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// The code point at the start of `text` and its length in bytes; a length
// of 0 for a broken sequence.
struct Decoded {
  utf8proc_int32_t code = -1;
  size_t length = 0;
};

Decoded DecodeOne(std::string_view text) {
  Decoded d;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &d.code);
  if (n > 0) d.length = static_cast<size_t>(n);
  return d;
}

bool IsControl(utf8proc_int32_t code) { return code < 0x20 || (code >= 0x7f && code < 0xa0); }

bool IsSpace(utf8proc_int32_t code) {
  switch (utf8proc_category(code)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

}  // namespace

bool IsUtf8(std::string_view text) {
  // ASCII runs are the common case: skip them a byte at a time without a
  // call.
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < 0x80) {
      text.remove_prefix(1);
      continue;
    }
    const Decoded d = DecodeOne(text);
    if (d.length == 0) return false;
    text.remove_prefix(d.length);
  }
  return true;
}

bool HasControlCharacter(std::string_view text) {
  while (!text.empty()) {
    const Decoded d = DecodeOne(text);
    if (d.length == 0) {
      text.remove_prefix(1);
      continue;
    }
    if (IsControl(d.code)) return true;
    text.remove_prefix(d.length);
  }
  return false;
}

std::optional<std::string> FoldName(std::string_view name) {
  if (!IsUtf8(name) || HasControlCharacter(name)) return std::nullopt;
  utf8proc_uint8_t* folded = nullptr;
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT |
                                                      UTF8PROC_CASEFOLD | UTF8PROC_IGNORE);
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                              static_cast<utf8proc_ssize_t>(name.size()), &folded, options);
  if (n < 0) return std::nullopt;
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(folded, &std::free);
  std::string_view text(reinterpret_cast<const char*>(folded), static_cast<size_t>(n));
  // Trim white space of any width; folding already made most of it U+0020.
  while (!text.empty()) {
    const Decoded d = DecodeOne(text);
    if (d.length == 0 || !IsSpace(d.code)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    const Decoded d = DecodeOne(text.substr(start));
    if (d.length == 0 || !IsSpace(d.code)) break;
    text.remove_suffix(text.size() - start);
  }
  return std::string(text);
}

std::string_view TruncateUtf8(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Back up over continuation bytes to the start of the sequence that the
  // cut would split, and drop it.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace platform
