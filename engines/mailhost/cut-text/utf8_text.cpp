// Charset conversion with iconv (names mapped by GMime) and UTF-8 cleaning.
#include "utf8_text.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace cut_text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when the
// bytes there are not one.
size_t SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if (s.empty()) return 0;
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

struct Iconv {
  iconv_t cd;
  explicit Iconv(const char* from) : cd(iconv_open("UTF-8", from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// `bytes` from `charset` (an iconv name) to UTF-8. Strict: nullopt when the
// charset is unknown or a byte does not convert; lossy: such bytes become
// U+FFFD one at a time.
std::optional<std::string> Convert(std::string_view bytes, const std::string& charset, bool lossy) {
  Iconv conv(charset.c_str());
  if (!conv.ok()) return std::nullopt;
  std::string out;
  std::vector<char> buffer(4096);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  bool flushing = false;
  while (true) {
    char* o = buffer.data();
    size_t o_left = buffer.size();
    size_t r = flushing ? iconv(conv.cd, nullptr, nullptr, &o, &o_left) : iconv(conv.cd, &in, &in_left, &o, &o_left);
    int error = r == static_cast<size_t>(-1) ? errno : 0;
    out.append(buffer.data(), o - buffer.data());
    if (error == E2BIG) continue;
    if (error == EILSEQ || error == EINVAL) {
      if (!lossy || in_left == 0) return lossy ? std::optional<std::string>(out) : std::nullopt;
      out.append(kReplacement);
      ++in;
      --in_left;
      continue;
    }
    if (error != 0) return std::nullopt;
    if (flushing) break;
    flushing = true;
  }
  return out;
}

// The iconv names to try for a declared charset, the declared one first,
// then the supersets that mail clients send under its name.
std::vector<std::string> CandidatesFor(std::string_view declared) {
  std::string name(declared);
  std::vector<std::string> names;
  if (name.empty()) return names;
  const char* mapped = g_mime_charset_iconv_name(name.c_str());
  std::string upper = mapped ? mapped : name;
  for (auto& c : upper) c = static_cast<char>(g_ascii_toupper(c));
  if (upper == "SHIFT_JIS" || upper == "SJIS" || upper == "SHIFT-JIS" || upper == "X-SJIS" || upper == "MS_KANJI" ||
      upper == "WINDOWS-31J" || upper == "CP932") {
    names = {"CP932", "SHIFT_JIS"};
  } else if (upper == "EUC-JP" || upper == "EUCJP" || upper == "X-EUC-JP") {
    names = {"EUC-JP-MS", "EUC-JP"};
  } else if (upper.starts_with("ISO-2022-JP")) {
    names = {upper, "ISO-2022-JP-2", "ISO-2022-JP-3"};
  } else if (upper == "US-ASCII" || upper == "ASCII" || upper == "ANSI_X3.4-1968") {
    names = {"ASCII"};  // plain ASCII, or an undeclared charset: guessed below
  } else {
    names = {upper};
  }
  return names;
}

bool HasIso2022Escape(std::string_view bytes) {
  return bytes.find("\x1B$B") != std::string_view::npos || bytes.find("\x1B$@") != std::string_view::npos ||
         bytes.find("\x1B(J") != std::string_view::npos || bytes.find("\x1B(I") != std::string_view::npos;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    size_t n = SequenceLength(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string ToUtf8(std::string_view bytes, std::string_view charset) {
  std::vector<std::string> candidates = CandidatesFor(charset);
  for (const auto& name : candidates) {
    if (auto text = Convert(bytes, name, false)) return CleanText(*text);
  }
  // Undeclared, or the declaration does not fit: guess among what Japanese
  // mail is written in. EUC-JP goes before Shift_JIS: most EUC-JP text is
  // also valid Shift_JIS (as half-width katakana), not the other way round.
  if (HasIso2022Escape(bytes)) {
    for (const char* name : {"ISO-2022-JP-2", "ISO-2022-JP-3"}) {
      if (auto text = Convert(bytes, name, false)) return CleanText(*text);
    }
  }
  if (IsValidUtf8(bytes)) return CleanText(bytes);
  for (const char* name : {"EUC-JP-MS", "CP932"}) {
    if (auto text = Convert(bytes, name, false)) return CleanText(*text);
  }
  // Nothing fits: keep what the declared charset makes of it.
  if (!candidates.empty() && candidates.front() != "ASCII") {
    if (auto text = Convert(bytes, candidates.front(), true)) return CleanText(*text);
  }
  return CleanText(bytes);
}

std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t n = SequenceLength(text);
    if (n == 0) {
      out.append(kReplacement);
      text.remove_prefix(1);
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[0]);
    if (c == '\r') {
      out.push_back('\n');
      text.remove_prefix(text.size() > 1 && text[1] == '\n' ? 2 : 1);
      continue;
    }
    bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
    bool control = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F || c1;
    if (!control) out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

size_t CountChars(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view CutChars(std::string_view text, size_t max_chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

}  // namespace cut_text
