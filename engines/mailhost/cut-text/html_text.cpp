// A small forgiving scanner: mail HTML is rarely well formed, and what is
// wanted is the words, not the document.
#include "html_text.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

namespace cut_text {

namespace {

// The HTML white space set; vertical tab and non-ASCII spaces are treated as text.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsLower(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// Position of `lower` in `s` from `from`, ignoring ASCII case; npos if none.
size_t FindLower(std::string_view s, std::string_view lower, size_t from) {
  // Only `s` is folded, so `lower` must already be lower case; each position is compared in turn.
  for (size_t i = from; i + lower.size() <= s.size(); ++i) {
    if (EqualsLower(s.substr(i, lower.size()), lower)) return i;
  }
  return std::string_view::npos;
}

void AppendCodePoint(uint32_t cp, std::string* out) {
  // Zero, values past U+10FFFF and surrogates become U+FFFD, so any numeric reference yields valid
  // UTF-8. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The named references that mail bodies use; nbsp becomes a plain blank.
constexpr std::array<std::pair<std::string_view, uint32_t>, 36> kEntities{{
    {"amp", '&'},      {"lt", '<'},         {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", ' '},     {"ensp", ' '},       {"emsp", ' '},      {"thinsp", ' '},    {"copy", 0xA9},
    {"reg", 0xAE},     {"trade", 0x2122},   {"yen", 0xA5},      {"euro", 0x20AC},   {"pound", 0xA3},
    {"cent", 0xA2},    {"sect", 0xA7},      {"deg", 0xB0},      {"plusmn", 0xB1},   {"times", 0xD7},
    {"divide", 0xF7},  {"middot", 0xB7},    {"bull", 0x2022},   {"hellip", 0x2026}, {"ndash", 0x2013},
    {"mdash", 0x2014}, {"lsquo", 0x2018},   {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
    {"laquo", 0xAB},   {"raquo", 0xBB},     {"larr", 0x2190},   {"rarr", 0x2192},   {"uarr", 0x2191},
    {"darr", 0x2193},
}};

// Decodes the reference at `s` (which starts with '&'); returns the bytes it
// used, 0 when it is no reference known here.
size_t DecodeReference(std::string_view s, std::string* out) {
  // The semicolon must come within 12 bytes; otherwise only the five basic names are tried without
  // one, so "&amp text" appends "&" and returns 4, while "&ampere;" has a semicolon, is not in the
  // table and returns 0.
  size_t end = s.find(';', 1);
  if (end == std::string_view::npos || end > 12) {
    // The five basic ones are often written without their semicolon.
    for (std::string_view name : {"amp", "lt", "gt", "quot", "nbsp"}) {
      if (s.size() > name.size() && s.substr(1, name.size()) == name) {
        for (const auto& [n, cp] : kEntities) {
          if (n == name) AppendCodePoint(cp, out);
        }
        return 1 + name.size();
      }
    }
    return 0;
  }
  std::string_view body = s.substr(1, end - 1);
  // At most 8 digits keeps cp within uint32_t in both bases. Example "&#x41;": digits "41", cp
  // 0x41, "A" appended, 6 bytes used.
  if (body.size() >= 2 && body[0] == '#') {
    bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return 0;
    uint32_t cp = 0;
    for (char c : digits) {
      int v = c >= '0' && c <= '9'                ? c - '0'
              : hex && Lower(c) >= 'a' && Lower(c) <= 'f' ? Lower(c) - 'a' + 10
                                                          : -1;
      if (v < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    }
    AppendCodePoint(cp, out);
    return end + 1;
  }
  // Names match exactly, so case matters: "&AMP;" returns 0 and stays as written.
  for (const auto& [name, cp] : kEntities) {
    if (body == name) {
      AppendCodePoint(cp, out);
      return end + 1;
    }
  }
  return 0;
}

// How an element's start or end tag breaks the text.
enum class Break { kNone, kLine, kParagraph, kNewline };

// br always adds a line feed, even on an empty line; the first list gives a blank line, the second
// only ends the current line.
Break BreakFor(std::string_view name) {
  if (EqualsLower(name, "br")) return Break::kNewline;
  for (std::string_view tag : {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "table", "pre", "ul", "ol",
                               "dl", "hr"}) {
    if (EqualsLower(name, tag)) return Break::kParagraph;
  }
  for (std::string_view tag : {"div", "li", "tr", "dd", "dt", "section", "article", "header", "footer", "address",
                               "center", "tbody", "thead", "form", "fieldset", "caption", "body"}) {
    if (EqualsLower(name, tag)) return Break::kLine;
  }
  return Break::kNone;
}

// Elements whose content is never shown.
bool IsHiddenTag(std::string_view name) {
  for (std::string_view hidden : {"script", "style", "title", "head", "template", "noscript"}) {
    if (EqualsLower(name, hidden)) return true;
  }
  return false;
}

// Builds the text line by line: blanks collapse, at most one blank line in a
// row, none at either end.
class TextBuilder {
 public:
  // Inside pre, CR is dropped, tabs become blanks and each LF is a line break; outside it, any run
  // of white space only marks one pending blank.
  void Text(std::string_view s, bool pre) {
    for (char c : s) {
      if (pre) {
        if (c == '\r') continue;
        if (c == '\n') {
          Newline();
        } else {
          Put(c == '\t' ? ' ' : c);
        }
      } else if (IsSpace(c)) {
        pending_space_ = true;
      } else {
        Char(c);
      }
    }
  }
  // Decoded references: a blank (from &nbsp;) collapses like one written.
  void Decoded(std::string_view s) {
    for (char c : s) {
      if (c == ' ') {
        pending_space_ = true;
      } else {
        Char(c);
      }
    }
  }
  void Space() { pending_space_ = true; }
  void Apply(Break kind) {
    switch (kind) {
      case Break::kNone:
        break;
      case Break::kNewline:
        Newline();
        break;
      case Break::kLine:
        // Adds a line feed only when the current line has text, so nested divs give one break, not
        // several.
        if (!out_.empty() && out_.back() != '\n') Newline();
        break;
      case Break::kParagraph:
        // After ending the line, one more line feed leaves a blank line. Example "</p><p>": the
        // end tag adds two line feeds; at the start tag the output already ends in one, so only a
        // single Newline runs, and the cap drops it.
        if (!out_.empty() && out_.back() != '\n') Newline();
        Newline();
        break;
    }
    // Every break drops the pending blank, so white space before a block tag never reaches the
    // output.
    pending_space_ = false;
  }
  // Trailing blanks of the last line and line feeds at both ends are removed; output of white
  // space only gives "".
  std::string Finish() {
    TrimLineEnd();
    size_t start = out_.find_first_not_of('\n');
    if (start == std::string::npos) return "";
    size_t end = out_.find_last_not_of('\n');
    return out_.substr(start, end - start + 1);
  }

 private:
  // Blanks at the line end are trimmed first; a third line feed in a row is dropped, which caps
  // runs at one blank line.
  void Newline() {
    TrimLineEnd();
    if (line_feeds_ < 2) {
      out_.push_back('\n');
      ++line_feeds_;
    }
    pending_space_ = false;
  }
  void Char(char c) {
    // The pending blank is written only between characters of one line, never at a line start.
    if (pending_space_ && !out_.empty() && out_.back() != '\n') out_.push_back(' ');
    Put(c);
  }
  // Writes with no collapsing, which is how pre keeps its blanks, and resets the line feed count.
  void Put(char c) {
    pending_space_ = false;
    out_.push_back(c);
    line_feeds_ = 0;
  }
  void TrimLineEnd() {
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
  }

  std::string out_;
  int line_feeds_ = 0;  // line feeds since the last character
  // Set by white space, written before the next character on the same line, cleared by any break.
  bool pending_space_ = false;
};

}  // namespace

std::string HtmlToText(std::string_view html) {
  TextBuilder text;
  int pre_depth = 0;
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '&') {
      std::string decoded;
      size_t used = DecodeReference(html.substr(i), &decoded);
      if (used > 0) {
        text.Decoded(decoded);
        i += used;
      } else {
        // An unknown reference outputs only the "&"; scanning resumes after it, so the rest
        // appears as written.
        text.Text("&", pre_depth > 0);
        ++i;
      }
      continue;
    }
    if (c != '<') {
      size_t next = html.find_first_of("<&", i);
      if (next == std::string_view::npos) next = html.size();
      text.Text(html.substr(i, next - i), pre_depth > 0);
      i = next;
      continue;
    }
    std::string_view rest = html.substr(i);
    // An unterminated comment or CDATA section swallows the rest of the input; CDATA content is
    // never shown.
    if (rest.starts_with("<!--")) {
      size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      size_t end = html.find("]]>", i + 9);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    bool closing = rest.size() > 1 && rest[1] == '/';
    size_t name_start = i + (closing ? 2 : 1);
    size_t name_end = name_start;
    while (name_end < html.size() && (std::isalnum(static_cast<unsigned char>(html[name_end])))) ++name_end;
    // "<!DOCTYPE ...>" and "<?xml ...?>" are consumed like tags but give no break.
    bool declaration = rest.size() > 1 && (rest[1] == '!' || rest[1] == '?');
    if (name_end == name_start && !declaration) {
      // A lone "<" (as in "a < b"): text.
      text.Text("<", pre_depth > 0);
      ++i;
      continue;
    }
    // The tag ends at the first ">" outside a quoted attribute value.
    size_t end = name_end;
    char quote = 0;
    // A ">" inside a quoted value does not end the tag; a tag or quote never closed consumes the
    // rest of the input.
    while (end < html.size() && (quote != 0 || html[end] != '>')) {
      if (quote != 0 && html[end] == quote) {
        quote = 0;
      } else if (quote == 0 && (html[end] == '"' || html[end] == '\'')) {
        quote = html[end];
      }
      ++end;
    }
    i = end == html.size() ? end : end + 1;
    if (declaration) continue;
    std::string_view name = html.substr(name_start, name_end - name_start);
    // A self-closing tag such as "<script/>" has no content to skip and goes on as an ordinary
    // tag.
    bool self_closing = end > 0 && end < html.size() && html[end - 1] == '/';
    if (!closing && !self_closing && IsHiddenTag(name)) {
      // Skip to the matching end tag (or everything, when there is none).
      std::string close = "</";
      // The end tag is built in lower case because FindLower folds only the HTML, so "<STYLE>" is
      // closed by "</style>"; everything through the next ">" after it is skipped.
      for (char n : name) close.push_back(Lower(n));
      size_t stop = FindLower(html, close, i);
      if (stop == std::string_view::npos) {
        i = html.size();
      } else {
        size_t gt = html.find('>', stop);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
      }
      continue;
    }
    // Nested pre elements are counted, so text stays literal until the last one closes; a stray
    // end tag never takes the depth below zero.
    if (EqualsLower(name, "pre")) pre_depth = closing ? (pre_depth > 0 ? pre_depth - 1 : 0) : pre_depth + 1;
    // Start and end tags both apply their break, so "<div>a</div>" puts "a" on a line of its own.
    Break kind = BreakFor(name);
    if (kind != Break::kNone) {
      text.Apply(kind);
    } else if (EqualsLower(name, "td") || EqualsLower(name, "th")) {
      text.Space();
    }
  }
  return text.Finish();
}

}  // namespace cut_text
