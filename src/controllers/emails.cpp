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

// The lines of `text` that are neither empty nor comments, cut into columns.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<std::string_view> pieces;
  const RE2& sep = emailsLineSepRe();
  size_t pos = 0;
  re2::StringPiece match;
  // The separator always holds a line break, so it never matches empty and
  // the search always moves forward.
  while (sep.Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    size_t at = static_cast<size_t>(match.data() - text.data());
    pieces.push_back(text.substr(pos, at - pos));
    pos = at + match.size();
  }
  pieces.push_back(text.substr(pos));

  std::vector<Line> lines;
  for (std::string_view piece : pieces) {
    piece = platform::TrimBlanks(piece);
    if (piece.empty() || piece.front() == '#') continue;
    Line line{piece, std::nullopt};
    if (emailColsSepRe().Match(piece, 0, piece.size(), RE2::UNANCHORED, &match, 1)) {
      size_t at = static_cast<size_t>(match.data() - piece.data());
      line.first = piece.substr(0, at);
      line.second = piece.substr(at + match.size());
    }
    lines.push_back(line);
  }
  return lines;
}


// An address inside the lists' own domain must not be a host account: mail
// to it would reach the account instead of a list member outside.
bool IsHostAccountInListDomain(const platform::Config& config, std::string_view email) {
  size_t at = email.find('@');
  if (at == std::string_view::npos) return false;
  std::string domain = config.String("mlist.domain").value_or("*");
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
  for (const Line& line : SplitLines(emails_str)) {
    if (!models::IsEmail(line.first) || IsHostAccountInListDomain(config, line.first)) {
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
