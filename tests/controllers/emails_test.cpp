/*
 * Tests the address parsing used by the controllers. It covers the single email pattern shared
 * with the models, the line, column and comma separator patterns, and splitEmailsStr, which turns
 * pasted lines into members and lists the bad ones. It also covers splitEmailsSizeStr, which reads
 * an address and a size cap from each line, and joinStringsN, which names at most a few items in a
 * message. Each parameterized suite gives its case a PrintTo, so a failure names the case by its
 * text.
 */
#include "controllers/emails.h"

#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "models/email.h"

namespace controllers {
namespace {

using models::EmailAndSizeMax;
using models::MMember;

TEST(EmailPatterns, CompileAndShareTheModelsPattern) {
  EXPECT_TRUE(CheckEmailPatterns().ok()) << CheckEmailPatterns().message();
  // Comparing addresses proves the controllers use the models' pattern object itself, so the two
  // can never disagree on what is an address.
  EXPECT_EQ(&emailValidator(), &models::EmailPattern());
}

struct EmailCase {
  std::string text;
  bool valid;
};

void PrintTo(const EmailCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class EmailValidatorTest : public testing::TestWithParam<EmailCase> {};

TEST_P(EmailValidatorTest, MatchesTheWholeText) {
  // FullMatch needs the whole text to match, so a display name, angle brackets or white space
  // around the address fails; IsEmail must give the same answer.
  EXPECT_EQ(RE2::FullMatch(GetParam().text, emailValidator()), GetParam().valid) << GetParam().text;
  EXPECT_EQ(models::IsEmail(GetParam().text), GetParam().valid) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmailValidatorTest,
    testing::Values(EmailCase{"taro@example.ac.jp", true}, EmailCase{"taro.yamada@mail.example.ac.jp", true},
                    EmailCase{"TARO@EXAMPLE.AC.JP", true}, EmailCase{"a_b@example.jp", true},
                    // each special character of an atom
                    EmailCase{"a!b@x.jp", true}, EmailCase{"a#b@x.jp", true}, EmailCase{"a$b@x.jp", true},
                    EmailCase{"a%b@x.jp", true}, EmailCase{"a&b@x.jp", true}, EmailCase{"a'b@x.jp", true},
                    EmailCase{"a*b@x.jp", true}, EmailCase{"a+b@x.jp", true}, EmailCase{"a/b@x.jp", true},
                    EmailCase{"a=b@x.jp", true}, EmailCase{"a?b@x.jp", true}, EmailCase{"a^b@x.jp", true},
                    EmailCase{"a`b@x.jp", true}, EmailCase{"a{b@x.jp", true}, EmailCase{"a|b@x.jp", true},
                    EmailCase{"a}b@x.jp", true}, EmailCase{"a~b@x.jp", true}, EmailCase{"a-b@x.jp", true},
                    EmailCase{"|cmd@x.jp", true}, EmailCase{"/path@x.jp", true},
                    // domains
                    EmailCase{"a@sub-domain.example.jp", true}, EmailCase{"a@x.j-p", true}, EmailCase{"a@x.c", true},
                    EmailCase{"a@1.2", true}, EmailCase{"a@x_y.jp", true}, EmailCase{"a@example", false},
                    EmailCase{"a@example.jp-", false}, EmailCase{"a@example.jp.", false},
                    EmailCase{"a@.example.jp", false}, EmailCase{"a@-x.jp", false}, EmailCase{"a@x-.jp", false},
                    EmailCase{"a@x..jp", false}, EmailCase{"a@x._p", false}, EmailCase{"a@例え.jp", false},
                    // local parts
                    EmailCase{"", false}, EmailCase{"taro", false}, EmailCase{"@x.jp", false},
                    EmailCase{"taro..yamada@x.jp", false}, EmailCase{".taro@x.jp", false},
                    EmailCase{"taro.@x.jp", false}, EmailCase{"たろう@x.jp", false}, EmailCase{"\"taro\"@x.jp", false},
                    EmailCase{"ta\\ro@x.jp", false}, EmailCase{"ta ro@x.jp", false}, EmailCase{"a(b)@x.jp", false},
                    EmailCase{"a@b@x.jp", false},
                    // display names, angle brackets, surrounding white space
                    EmailCase{"<taro@x.jp>", false}, EmailCase{"Taro <taro@x.jp>", false},
                    EmailCase{" taro@x.jp", false}, EmailCase{"taro@x.jp ", false}, EmailCase{"taro@x.jp\n", false}));

TEST(SeparatorPatterns, MatchTheirSeparators) {
  // A line separator is a run of blanks with at least one line break in it; blanks alone do not
  // match.
  EXPECT_TRUE(RE2::FullMatch(" \t\r\n\n  \n\t", emailsLineSepRe()));
  EXPECT_FALSE(RE2::FullMatch("  \t", emailsLineSepRe()));
  EXPECT_TRUE(RE2::FullMatch(" \t ", emailColsSepRe()));
  // The list separator needs a comma, with optional blanks around it; a lone space does not match.
  EXPECT_TRUE(RE2::FullMatch(" , ", emailsSepRe()));
  EXPECT_TRUE(RE2::FullMatch(",", emailsSepRe()));
  EXPECT_FALSE(RE2::FullMatch(" ", emailsSepRe()));
}

struct LinesCase {
  std::string text;
  std::vector<MMember> members;
  std::vector<std::string> invalid;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class SplitEmailsLinesTest : public testing::TestWithParam<LinesCase> {};

TEST_P(SplitEmailsLinesTest, CutsLinesAndColumns) {
  // A default Config has no mlist.domain, so no address is refused as a host account here.
  const platform::Config config;
  SplitEmails got = splitEmailsStr(config, GetParam().text);
  ASSERT_EQ(got.members.size(), GetParam().members.size()) << GetParam().text;
  for (size_t i = 0; i < got.members.size(); ++i) {
    EXPECT_EQ(got.members[i].Email, GetParam().members[i].Email) << i;
    EXPECT_EQ(got.members[i].Name, GetParam().members[i].Name) << i;
  }
  EXPECT_EQ(got.emails_invalid, GetParam().invalid);
}

const std::vector<MMember> kAB = {{"a@x.jp", ""}, {"b@x.jp", ""}};

// Blank lines and lines that start with '#', after optional indentation, are skipped. After the
// address, the rest of the line is the name, with trailing blanks dropped and inner blanks kept. A
// bad address still becomes a member and is also listed as invalid, in line order, and repeats are
// not merged.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitEmailsLinesTest,
    testing::Values(LinesCase{"", {}, {}}, LinesCase{"\n\n \t\n# comment\n\t# indented comment\n", {}, {}},
                    LinesCase{"a@x.jp\nb@x.jp", kAB, {}}, LinesCase{"a@x.jp\r\nb@x.jp\r\n", kAB, {}},
                    LinesCase{"\n\na@x.jp\n\n\n\nb@x.jp\n\n", kAB, {}},
                    LinesCase{"  a@x.jp \t\r\n\t b@x.jp  ", kAB, {}}, LinesCase{"a@x.jp\n# b@x.jp\nb@x.jp", kAB, {}},
                    LinesCase{"a@x.jp  Taro Yamada", {{"a@x.jp", "Taro Yamada"}}, {}},
                    LinesCase{"a@x.jp\tTaro  \tYamada ", {{"a@x.jp", "Taro  \tYamada"}}, {}},
                    LinesCase{"a#b@x.jp #not a comment", {{"a#b@x.jp", "#not a comment"}}, {}},
                    LinesCase{"taro Taro", {{"taro", "Taro"}}, {"taro"}},
                    LinesCase{"Taro <taro@x.jp>", {{"Taro", "<taro@x.jp>"}}, {"Taro"}},
                    LinesCase{"bad1\na@x.jp\nbad2\nbad1",
                              {{"bad1", ""}, {"a@x.jp", ""}, {"bad2", ""}, {"bad1", ""}},
                              {"bad1", "bad2", "bad1"}},
                    LinesCase{"a@x.jp\na@x.jp", {{"a@x.jp", ""}, {"a@x.jp", ""}}, {}}));

struct DomainCase {
  // The second address in kAB contains '#', which shows that a mark after the first column is part
  // of the name, not a comment.
  std::string domain;  // mlist.domain; empty: unset
  std::string email;
  bool rejected;
};

void PrintTo(const DomainCase& c, std::ostream* os) { *os << c.domain << " " << c.email; }

class SplitEmailsDomainTest : public testing::TestWithParam<DomainCase> {};

TEST_P(SplitEmailsDomainTest, RejectsHostAccountsInTheListDomain) {
  // The cases use root as an account that exists on every host, looked up through the password
  // database.
  ASSERT_NE(getpwnam("root"), nullptr) << "the host needs a root account";
  std::map<std::string, std::string, std::less<>> values;
  if (!GetParam().domain.empty()) values["mlist.domain"] = GetParam().domain;
  const platform::Config config(values);
  // The address is followed by a name so that it sits in the first column as it would in typed
  // text.
  SplitEmails got = splitEmailsStr(config, GetParam().email + "  Name");
  ASSERT_EQ(got.members.size(), 1u);
  EXPECT_EQ(got.members[0].Email, GetParam().email);
  EXPECT_EQ(got.emails_invalid,
            GetParam().rejected ? std::vector<std::string>{GetParam().email} : std::vector<std::string>{});
}

// An address is rejected only when its local part names a host account, matched with exact case,
// and its domain equals mlist.domain. The address's domain may differ in case, but the cases show
// that a configured domain written with capitals matches nothing, even the same spelling.
INSTANTIATE_TEST_SUITE_P(Cases, SplitEmailsDomainTest,
                         testing::Values(DomainCase{"example.ac.jp", "root@EXAMPLE.AC.JP", true},
                                         DomainCase{"example.ac.jp", "root@example.ac.jp", true},
                                         DomainCase{"example.ac.jp", "no-such-account-zq9@EXAMPLE.AC.JP", false},
                                         DomainCase{"example.ac.jp", "ROOT@example.ac.jp", false},
                                         DomainCase{"example.ac.jp", "root@other.example.jp", false},
                                         DomainCase{"", "root@EXAMPLE.AC.JP", false},
                                         DomainCase{"", "no-such-account-zq9@example.ac.jp", false},
                                         DomainCase{"Example.ac.jp", "root@example.ac.jp", false},
                                         DomainCase{"Example.ac.jp", "root@Example.ac.jp", false}));

struct SizeCase {
  std::string line;
  int64_t size;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << testing::PrintToString(c.line); }

class SplitEmailsSizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SplitEmailsSizeTest, ReadsTheSize) {
  // Each case appends its text after a fixed address, so only the size column varies.
  SplitEmailsSize got = splitEmailsSizeStr("m@mobile.example.jp" + GetParam().line);
  ASSERT_EQ(got.emails.size(), 1u) << GetParam().line;
  EXPECT_EQ(got.emails[0].Email, "m@mobile.example.jp");
  EXPECT_EQ(got.emails[0].SizeMax, GetParam().size) << GetParam().line;
  // A bad size never makes the address itself invalid.
  EXPECT_TRUE(got.emails_invalid.empty());
}

// A missing size means 100 and a leading '+' is allowed. Anything that is not a whole number of
// zero or more gives 0, for example "-5", "1.5" or "20 chars". A value too large for int64 clamps
// to the int64 maximum, and a hugely negative value gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, SplitEmailsSizeTest,
                         testing::Values(SizeCase{"", 100}, SizeCase{"   ", 100}, SizeCase{" 250", 250},
                                         SizeCase{"\t30", 30}, SizeCase{" +20", 20}, SizeCase{" 0", 0},
                                         SizeCase{" abc", 0}, SizeCase{" -5", 0}, SizeCase{" 20 chars", 0},
                                         SizeCase{" 1.5", 0}, SizeCase{" +", 0},
                                         SizeCase{" 99999999999999999999", std::numeric_limits<int64_t>::max()},
                                         SizeCase{" -99999999999999999999", 0}));

TEST(SplitEmailsSize, RejectedLinesGiveNoEntry) {
  // Unlike splitEmailsStr, a line with a bad address gives no entry here and is only listed by its
  // first column, so "bad 20" is listed as "bad".
  SplitEmailsSize got = splitEmailsSizeStr("bad 20\n\n# c\nm@x.jp 5\n<n@x.jp> 7\nn@x.jp\n");
  ASSERT_EQ(got.emails.size(), 2u);
  EXPECT_EQ(got.emails[0].Email, "m@x.jp");
  EXPECT_EQ(got.emails[0].SizeMax, 5);
  EXPECT_EQ(got.emails[1].Email, "n@x.jp");
  EXPECT_EQ(got.emails[1].SizeMax, 100);
  EXPECT_EQ(got.emails_invalid, (std::vector<std::string>{"bad", "<n@x.jp>"}));
  EXPECT_TRUE(splitEmailsSizeStr("\n \n# only comments\n").emails.empty());
}

struct JoinCase {
  std::vector<std::string> strs;
  std::string joined;
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << testing::PrintToString(c.strs); }

class JoinStringsNTest : public testing::TestWithParam<JoinCase> {};

// Past the limit, the first three items are followed by the separator and then " ...", so
// {"a","b","c","d"} gives "a, b, c" + ", " + " ..." = "a, b, c,  ...", with two spaces.
TEST_P(JoinStringsNTest, NamesAtMostThree) { EXPECT_EQ(joinStringsN(GetParam().strs, ", ", 3), GetParam().joined); }

INSTANTIATE_TEST_SUITE_P(Cases, JoinStringsNTest,
                         testing::Values(JoinCase{{}, ""}, JoinCase{{"a"}, "a"}, JoinCase{{"a", "b"}, "a, b"},
                                         JoinCase{{"a", "b", "c"}, "a, b, c"},
                                         JoinCase{{"a", "b", "c", "d"}, "a, b, c,  ..."},
                                         JoinCase{{"a", "b", "c", "d", "e", "f"}, "a, b, c,  ..."}));

}  // namespace
}  // namespace controllers
