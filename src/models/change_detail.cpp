/*
 * Turns a ChangeDetail into text and back: each added member, removed member and changed setting
 * becomes one line of a mark ("+", "-" or "=") followed by tab-led, escaped fields. Encoding
 * writes added, then removed, then settings; decoding reads each line on its own, keeps every
 * well-formed one and reports whether all were.
 */
#include "models/change_detail.h"

#include <optional>

namespace models {

namespace {

// Every field begins with a tab, and backslash, tab, newline and CR are escaped, so field text
// never holds a separator: a tab inside a field is written as a backslash and "t".
void AppendField(std::string_view field, std::string* out) {
  out->push_back('\t');
  for (char ch : field) {
    switch (ch) {
      case '\\':
        *out += "\\\\";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        out->push_back(ch);
    }
  }
}

// The fields after the mark of one line, unescaped; nullopt for a broken
// escape.
std::optional<std::vector<std::string>> Fields(std::string_view line) {
  std::vector<std::string> fields;
  // For a tab, "x", a tab, "y" the fields are "x" and "y"; an empty rest gives no fields, which
  // the size checks in the decoder reject.
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (ch == '\t') {
      fields.emplace_back();
      continue;
    }
    if (fields.empty()) return std::nullopt;  // text before the first tab: never written
    if (ch != '\\') {
      fields.back().push_back(ch);
      continue;
    }
    // A backslash as the last character, or followed by anything other than a backslash, t, n or
    // r, rejects the whole line.
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\':
        fields.back().push_back('\\');
        break;
      case 't':
        fields.back().push_back('\t');
        break;
      case 'n':
        fields.back().push_back('\n');
        break;
      case 'r':
        fields.back().push_back('\r');
        break;
      default:
        return std::nullopt;
    }
  }
  return fields;
}

}  // namespace

std::string EncodeChangeDetail(const ChangeDetail& detail) {
  std::string text;
  for (const auto& m : detail.added) {
    text += '+';
    AppendField(m.Email, &text);
    AppendField(m.Name, &text);
    text += '\n';
  }
  for (const auto& m : detail.removed) {
    text += '-';
    AppendField(m.Email, &text);
    AppendField(m.Name, &text);
    text += '\n';
  }
  for (const auto& s : detail.settings) {
    text += '=';
    AppendField(s.key, &text);
    AppendField(s.before, &text);
    AppendField(s.after, &text);
    text += '\n';
  }
  return text;
}

bool DecodeChangeDetail(std::string_view text, ChangeDetail* out) {
  *out = ChangeDetail{};
  bool all = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Empty lines, as between two newlines, count as bad; a single trailing newline leaves the
    // text empty and adds no line.
    if (line.empty()) {
      all = false;
      continue;
    }
    const char mark = line[0];
    std::optional<std::vector<std::string>> fields = Fields(line.substr(1));
    // A mark with the wrong field count is rejected: "+" with three fields fails both branches and
    // only clears `all`.
    if (fields && (mark == '+' || mark == '-') && fields->size() == 2) {
      (mark == '+' ? out->added : out->removed).push_back({std::move((*fields)[0]), std::move((*fields)[1])});
    } else if (fields && mark == '=' && fields->size() == 3) {
      out->settings.push_back({std::move((*fields)[0]), std::move((*fields)[1]), std::move((*fields)[2])});
    } else {
      all = false;
    }
  }
  return all;
}

}  // namespace models
