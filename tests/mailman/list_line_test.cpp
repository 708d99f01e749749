/*
 * Tests for parseListLine and parseMemberLine. A list line holds eleven tab-separated fields in a
 * fixed order; more fields are ignored, while fewer fail with a message and leave the record as it
 * was. The cases pin how each field is read: address fields split at commas into nameless members,
 * the size limit falls back to configuration and then to 10, and the created date is cut to its
 * first word. A member line gives an address and an optional name.
 */
#include "mailman/list_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace mailman {
namespace {

using Config = platform::Config;
using Values = std::map<std::string, std::string, std::less<>>;

// Returns the addresses in order and checks every member's name is empty, since members built from
// an address field carry none.
std::vector<std::string> Emails(const std::vector<models::MMember>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) {
    EXPECT_EQ(m.Name, "");
    out.push_back(m.Email);
  }
  return out;
}

// Fields in order: name, domain, display, description, owners, posters, size limit, post-from,
// reply-to, creator, created date; a list line never fills Members.
TEST(ParseListLineTest, ReadsElevenFields) {
  models::MList m;
  ASSERT_TRUE(parseListLine(Config(),
                            "team\tlists.example.ac.jp\tチーム\t連絡用\ta@x.jp,b@x.jp\tp@x.jp\t15\tposters\tlist\t1001\t"
                            "2024-04-01 09:30:00",
                            &m)
                  .ok());
  EXPECT_EQ(m.Name, "team");
  EXPECT_EQ(m.Domain, "lists.example.ac.jp");
  EXPECT_EQ(m.Display, "チーム");
  EXPECT_EQ(m.Description, "連絡用");
  EXPECT_EQ(Emails(m.Owners), (std::vector<std::string>{"a@x.jp", "b@x.jp"}));
  EXPECT_EQ(Emails(m.Posters), (std::vector<std::string>{"p@x.jp"}));
  EXPECT_EQ(m.PostSizeLimit, 15);
  EXPECT_EQ(m.PostFrom, "posters");
  EXPECT_EQ(m.ReplyTo, "list");
  EXPECT_EQ(m.CreatedBy, "1001");
  EXPECT_EQ(m.CreatedDate, "2024-04-01");
  EXPECT_TRUE(m.Members.empty());
}

// Ten fields fail, eleven pass and a twelfth is ignored; on failure Name still reads "untouched",
// so a rejected line writes nothing into the record.
TEST(ParseListLineTest, FieldCounts) {
  const std::string ten = "a\tb\tc\td\te\tf\t1\tany\tnone\tu";
  struct Case {
    std::string line;
    bool ok;
  } cases[] = {{ten, false}, {ten + "\t2024-01-02", true}, {ten + "\t2024-01-02\textra", true}, {"", false},
               {"team", false}};
  for (const auto& c : cases) {
    models::MList m;
    m.Name = "untouched";
    platform::Status s = parseListLine(Config(), c.line, &m);
    EXPECT_EQ(s.ok(), c.ok) << c.line;
    if (!c.ok) {
      EXPECT_EQ(m.Name, "untouched");
      EXPECT_NE(s.message(), "");
    } else {
      EXPECT_EQ(m.CreatedDate, "2024-01-02");
    }
  }
}

// Each comma starts a new address: a blank after a comma stays in the address, two commas give an
// empty one, and an empty field gives no members.
TEST(ParseListLineTest, AddressFieldsAreSplitAtCommasWithoutTrimming) {
  struct Case {
    std::string field;
    std::vector<std::string> emails;
  } cases[] = {{"", {}},
               {"a@x.jp", {"a@x.jp"}},
               {"a@x.jp, b@x.jp", {"a@x.jp", " b@x.jp"}},
               {"a@x.jp,,b@x.jp", {"a@x.jp", "", "b@x.jp"}}};
  for (const auto& c : cases) {
    models::MList m;
    ASSERT_TRUE(parseListLine(Config(), "n\td\t\t\t" + c.field + "\t" + c.field + "\t5\tany\tnone\tu\td", &m).ok());
    EXPECT_EQ(Emails(m.Owners), c.emails) << c.field;
    EXPECT_EQ(Emails(m.Posters), c.emails) << c.field;
  }
}

// A field reading as an integer above zero wins ("+7" gives 7); zero, negatives, empty, letters, a
// leading blank or int64 overflow fall back to mlist.post_size_limit, taken even when negative,
// then to 10.
TEST(ParseListLineTest, SizeLimitFallsBackToConfiguration) {
  struct Case {
    std::string field;
    Values config;
    int64_t size;
  } cases[] = {
      {"7", {}, 7},
      {"+7", {}, 7},
      {"0", {}, 10},
      {"-5", {}, 10},
      {"", {}, 10},
      {"abc", {}, 10},
      {" 7", {}, 10},
      {"99999999999999999999", {}, 10},
      {"0", {{"mlist.post_size_limit", "25"}}, 25},
      {"-5", {{"mlist.post_size_limit", "25"}}, 25},
      {"", {{"mlist.post_size_limit", "25"}}, 25},
      {"abc", {{"mlist.post_size_limit", "25"}}, 25},
      {"abc", {{"mlist.post_size_limit", "-3"}}, -3},  // taken unchanged
      {"abc", {{"mlist.post_size_limit", "x"}}, 10},
      {"7", {{"mlist.post_size_limit", "25"}}, 7},
  };
  for (const auto& c : cases) {
    models::MList m;
    ASSERT_TRUE(parseListLine(Config(c.config), "n\td\t\t\t\t\t" + c.field + "\tany\tnone\tu\td", &m).ok());
    EXPECT_EQ(m.PostSizeLimit, c.size) << "\"" << c.field << "\"";
  }
}

// Leading blanks are skipped and the date ends at the next blank; a field of blanks gives an empty
// date.
TEST(ParseListLineTest, CreatedDateIsTheFirstWord) {
  struct Case {
    std::string field;
    std::string date;
  } cases[] = {{"2024-04-01 09:30:00", "2024-04-01"}, {"2024-04-01", "2024-04-01"}, {"  2024-04-01  x", "2024-04-01"},
               {"", ""}, {"   ", ""}};
  for (const auto& c : cases) {
    models::MList m;
    ASSERT_TRUE(parseListLine(Config(), "n\td\t\t\t\t\t1\tany\tnone\tu\t" + c.field, &m).ok());
    EXPECT_EQ(m.CreatedDate, c.date) << c.field;
  }
}

// A third tab-separated field is dropped, and a trailing tab gives an empty name.
TEST(ParseMemberLineTest, AddressAndOptionalName) {
  struct Case {
    std::string line;
    std::string email, name;
  } cases[] = {{"a@x.jp\t山田 太郎", "a@x.jp", "山田 太郎"},
               {"a@x.jp", "a@x.jp", ""},
               {"a@x.jp\t", "a@x.jp", ""},
               {"a@x.jp\tName\textra", "a@x.jp", "Name"}};
  for (const auto& c : cases) {
    models::MMember m = parseMemberLine(c.line);
    EXPECT_EQ(m.Email, c.email) << c.line;
    EXPECT_EQ(m.Name, c.name) << c.line;
  }
}

}  // namespace
}  // namespace mailman
