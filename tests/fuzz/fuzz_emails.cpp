// Address texts typed into the forms: splitEmailsStr, splitEmailsSizeStr
// and the address checks.
//
// Invariants: no first column holds white space or starts with "#"; the
// rejected addresses are exactly those that fail the e-mail check (no list
// domain configured), so an empty first column (a line that starts with a
// form feed) is always rejected; both splitters see the same lines; the
// non-empty first columns, one a line, split again to themselves; a
// forwardable address is an address; sizes are never negative; the lines
// and columns are exactly those that the separator patterns
// (emailsLineSepRe, emailColsSepRe) cut.
#include <cstdint>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "controllers/emails.h"
#include "fuzz_support.h"
#include "models/email.h"
#include "models/forward.h"
#include "platform/config.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

namespace {

// The members as the separator patterns cut them, searched for with RE2.
std::vector<models::MMember> CutByThePatterns(std::string_view text) {
  std::vector<std::string_view> pieces;
  re2::StringPiece match;
  size_t pos = 0;
  while (controllers::emailsLineSepRe().Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const size_t at = static_cast<size_t>(match.data() - text.data());
    pieces.push_back(text.substr(pos, at - pos));
    pos = at + match.size();
  }
  pieces.push_back(text.substr(pos));
  std::vector<models::MMember> members;
  for (std::string_view piece : pieces) {
    piece = platform::TrimBlanks(piece);
    if (piece.empty() || piece.front() == '#') continue;
    models::MMember m{std::string(piece), ""};
    if (controllers::emailColsSepRe().Match(piece, 0, piece.size(), RE2::UNANCHORED, &match, 1)) {
      const size_t at = static_cast<size_t>(match.data() - piece.data());
      m.Email = std::string(piece.substr(0, at));
      m.Name = std::string(piece.substr(at + match.size()));
    }
    members.push_back(std::move(m));
  }
  return members;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const platform::Config no_domain;  // mlist.domain "*": no host-account lookups
  const controllers::SplitEmails split = controllers::splitEmailsStr(no_domain, text);
  const controllers::SplitEmailsSize sized = controllers::splitEmailsSizeStr(text);

  const std::vector<models::MMember> expected = CutByThePatterns(text);
  FUZZ_CHECK(expected.size() == split.members.size());
  for (size_t i = 0; i < expected.size() && i < split.members.size(); ++i) {
    FUZZ_CHECK(expected[i].Email == split.members[i].Email);
    FUZZ_CHECK(expected[i].Name == split.members[i].Name);
  }

  std::vector<std::string> invalid;
  std::vector<std::string> non_empty;
  std::string firsts;
  for (const auto& m : split.members) {
    FUZZ_CHECK(m.Email.empty() || m.Email.front() != '#');
    FUZZ_CHECK(m.Email.find_first_of(" \t\r\n\f") == std::string::npos);
    FUZZ_CHECK(m.Name.find_first_of("\r\n") == std::string::npos);
    if (!models::IsEmail(m.Email)) invalid.push_back(m.Email);
    if (models::IsForwardableAddress(m.Email)) FUZZ_CHECK(models::IsEmail(m.Email));
    if (!m.Email.empty()) {
      non_empty.push_back(m.Email);
      firsts += m.Email + "\n";
    }
  }
  FUZZ_CHECK(invalid == split.emails_invalid);
  FUZZ_CHECK(sized.emails_invalid == split.emails_invalid);
  FUZZ_CHECK(sized.emails.size() + sized.emails_invalid.size() == split.members.size());
  for (const auto& e : sized.emails) {
    FUZZ_CHECK(models::IsEmail(e.Email));
    FUZZ_CHECK(e.SizeMax >= 0);
  }

  const controllers::SplitEmails again = controllers::splitEmailsStr(no_domain, firsts);
  FUZZ_CHECK(again.members.size() == non_empty.size());
  for (size_t i = 0; i < again.members.size(); ++i) {
    FUZZ_CHECK(again.members[i].Email == non_empty[i]);
    FUZZ_CHECK(again.members[i].Name.empty());
  }

  // The same text checked against a list domain goes through the
  // host-account lookup; it may only add rejections.
  const platform::Config with_domain({{"mlist.domain", "example.ac.jp"}});
  const controllers::SplitEmails in_domain = controllers::splitEmailsStr(with_domain, text);
  FUZZ_CHECK(in_domain.members.size() == split.members.size());
  FUZZ_CHECK(in_domain.emails_invalid.size() >= split.emails_invalid.size());

  const std::string joined = controllers::joinStringsN(split.emails_invalid, ", ", 3);
  if (split.emails_invalid.empty()) FUZZ_CHECK(joined.empty());
  return 0;
}
