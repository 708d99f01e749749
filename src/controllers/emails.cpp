#include "controllers/emails.h"


#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "models/email.h"
#include "models/host_account.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace controllers {

namespace {

// The default size of a mobile line that names none.
constexpr int64_t kDefaultMobileSize = 100;

struct Line {
  std::string_view first;
  std::optional<std::string_view> second;  // absent when the line holds no white space
};

// White space as the separator patterns' \s means it: [\t\n\f\r ].
bool IsPatternSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The lines of `text` that are neither empty nor comments, cut into columns.
// The same cuts as emailsLineSepRe() (every run of white space that holds a
// line break) and emailColsSepRe() (the first run of white space in a line),
// found by a scan: an unanchored pattern search per line was a quarter of
// the time of a 10,000-member edit. The fuzz target checks the two agree.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.size();
    size_t next = text.size() + 1;
    const size_t brk = text.find_first_of("\r\n", pos);
    if (brk != std::string_view::npos) {
      end = brk;
      while (end > pos && IsPatternSpace(text[end - 1])) --end;
      next = brk;
      while (next < text.size() && IsPatternSpace(text[next])) ++next;
    }
    std::string_view piece = platform::TrimBlanks(text.substr(pos, end - pos));
    pos = next;
    if (piece.empty() || piece.front() == '#') continue;
    Line line{piece, std::nullopt};
    for (size_t at = 0; at < piece.size(); ++at) {
      if (!IsPatternSpace(piece[at])) continue;
      size_t after = at;
      while (after < piece.size() && IsPatternSpace(piece[after])) ++after;
      line.first = piece.substr(0, at);
      line.second = piece.substr(after);
      break;
    }
    lines.push_back(line);
  }
  return lines;
}

// An address inside the lists' own domain (`domain`, as configured) must
// not be a host account: mail to it would reach the account instead of a
// list member outside.
bool IsHostAccountInListDomain(std::string_view domain, std::string_view email) {
  size_t at = email.find('@');
  if (at == std::string_view::npos) return false;
  if (platform::AsciiLower(email.substr(at + 1)) != domain) return false;
  return models::IsHostAccount(email.substr(0, at));
}

int64_t ReadSize(std::string_view text) {
  std::optional<int64_t> n = platform::ParseInt64Saturating(text);
  if (!n || *n < 0) return 0;
  return *n;
}

}  // namespace

const RE2& emailsLineSepRe() {
  static const RE2 re(R"re((?:\s*[\r\n]+\s*)+)re");
  return re;
}

const RE2& emailColsSepRe() {
  static const RE2 re(R"re(\s+)re");
  return re;
}

const RE2& emailsSepRe() {
  static const RE2 re(R"re(\s*,\s*)re");
  return re;
}

const RE2& emailValidator() { return models::EmailPattern(); }

platform::Status CheckEmailPatterns() {
  const std::pair<const char*, const RE2*> patterns[] = {
      {"emailsLineSepRe", &emailsLineSepRe()},
      {"emailColsSepRe", &emailColsSepRe()},
      {"emailsSepRe", &emailsSepRe()},
      {"emailValidator", &emailValidator()},
  };
  for (const auto& [name, re] : patterns) {
    if (!re->ok()) return platform::Status::Error(std::string(name) + ": " + re->error());
  }
  return platform::Status::OK();
}

SplitEmails splitEmailsStr(const platform::Config& config, std::string_view emails_str) {
  SplitEmails out;
  const std::string domain = config.String("mlist.domain").value_or("*");
  const std::vector<Line> lines = SplitLines(emails_str);
  // Room for every line at once: growing by doubling held the old and the
  // new array together, twice the memory of a large list at its peak.
  out.members.reserve(lines.size());
  for (const Line& line : lines) {
    if (!models::IsEmail(line.first) || IsHostAccountInListDomain(domain, line.first)) {
      out.emails_invalid.emplace_back(line.first);
    }
    out.members.push_back({std::string(line.first), std::string(line.second.value_or(""))});
  }
  return out;
}

SplitEmailsSize splitEmailsSizeStr(std::string_view emails_str) {
  SplitEmailsSize out;
  for (const Line& line : SplitLines(emails_str)) {
    if (!models::IsEmail(line.first)) {
      out.emails_invalid.emplace_back(line.first);
      continue;
    }
    if (line.second && !platform::ParseInt64Saturating(*line.second)) out.sizes_unreadable.emplace_back(line.first);
    out.emails.push_back({std::string(line.first), line.second ? ReadSize(*line.second) : kDefaultMobileSize});
  }
  return out;
}

std::string joinStringsN(const std::vector<std::string>& strs, std::string_view sep, size_t max) {
  size_t n = std::min(max, strs.size());
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += sep;
    out += strs[i];
  }
  if (strs.size() > n) {
    out += sep;
    out += " ...";
  }
  return out;
}

}  // namespace controllers
