/*
 * Builds the members' CSV download: MembersCsvText passes each email and name through CsvField,
 * and MembersCsvFileName gives the matching file name.
 */
#include "controllers/csv_export.h"

namespace controllers {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

bool StartsFormula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r': return true;
    default: return false;
  }
}

}  // namespace

std::string CsvField(std::string_view text) {
  std::string value;
  // The mark goes in before the quoting test, so "=1,2" becomes '=1,2 and then, holding a comma,
  // is wrapped as "'=1,2".
  if (StartsFormula(text)) value += '\'';
  value += text;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char ch : value) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  quoted += '"';
  return quoted;
}

std::string MembersCsvText(const std::vector<models::MMember>& members) {
  std::string out(kByteOrderMark);
  // The reserve is only a size guess; appending grows the string past it when needed.
  out.reserve(members.size() * 48 + 32);
  out += "メールアドレス,名前";
  out += kLineEnd;
  for (const auto& m : members) {
    out += CsvField(m.Email);
    out += ',';
    out += CsvField(m.Name);
    out += kLineEnd;
  }
  return out;
}

std::string MembersCsvFileName(std::string_view mlname) {
  std::string name;
  for (char ch : mlname) {
    const bool plain = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                       ch == '_' || ch == '-';
    name += plain ? ch : '_';
  }
  // A name made only of replaced bytes still gives underscores; only an empty name becomes "list",
  // giving "list-members.csv".
  if (name.empty()) name = "list";
  return name + "-members.csv";
}

}  // namespace controllers
