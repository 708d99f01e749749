// The mapping between the list line's fields and Mailman's settings.
#include "list_fields.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "rest_client.h"

namespace mailman3 {
namespace {

TEST(SizeTest, MegabytesHereKilobytesInMailman) {
  EXPECT_EQ(KilobytesFromMegabytes(10), 10240);
  struct Case {
    int64_t kb, mb;
  } cases[] = {{0, 0}, {-3, 0}, {1, 1}, {40, 1}, {1024, 1}, {1025, 2}, {10240, 10}};
  for (const auto& c : cases) EXPECT_EQ(MegabytesFromKilobytes(c.kb), c.mb) << c.kb;
}

TEST(PostFromTest, PoliciesRoundTripThroughTheTwoActions) {
  for (const char* policy : {"any", "members", "posters"}) {
    PostActions a;
    ASSERT_TRUE(ActionsForPostFrom(policy, &a)) << policy;
    EXPECT_EQ(PostFromOf(a.member, a.nonmember), policy);
  }
  PostActions a;
  EXPECT_FALSE(ActionsForPostFrom("moderated", &a));
  // Mailman's defaults for a list made elsewhere: members post, others wait.
  EXPECT_EQ(PostFromOf("defer", "hold"), "members");
  EXPECT_EQ(PostFromOf("hold", "discard"), "posters");
}

TEST(ReplyToTest, TwoWordsMapAndMailmansOwnPassThrough) {
  struct Case {
    const char* word;
    const char* munging;
  } cases[] = {{"none", "no_munging"}, {"list", "point_to_list"}, {"explicit_header", "explicit_header"}};
  for (const auto& c : cases) {
    std::string m;
    ASSERT_TRUE(MungingForReplyTo(c.word, &m)) << c.word;
    EXPECT_EQ(m, c.munging);
    EXPECT_EQ(ReplyToOf(c.munging), c.word);
  }
  std::string m;
  EXPECT_FALSE(MungingForReplyTo("sender", &m));
}

TEST(CreatedByTest, OnlyOurMarkReadsAsACreator) {
  EXPECT_EQ(CreatedByOf(NewsgroupForCreatedBy("1001")), "1001");
  EXPECT_EQ(CreatedByOf(""), "");
  EXPECT_EQ(CreatedByOf("comp.lang.c"), "");
}

TEST(CreatedTest, NaiveUtcBecomesLocalTime) {
  const char* saved = std::getenv("TZ");
  const std::string keep = saved ? saved : "";
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  EXPECT_EQ(LocalTimeOf("2026-12-15T09:27:00.511698"), "2026-12-15 18:27:00");
  EXPECT_EQ(LocalTimeOf("2026-12-31T20:00:00"), "2027-01-01 05:00:00");
  for (const char* bad : {"", "2026-12-15", "yesterday", "2026-12-15 09:27:00"}) EXPECT_EQ(LocalTimeOf(bad), "") << bad;
  if (saved) {
    ::setenv("TZ", keep.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(ListLineTest, ElevenFieldsFromTheConfigAndControlCharactersBlanked) {
  const auto config = nlohmann::json::parse(R"({
    "list_name": "team", "mail_host": "lists.example.ac.jp", "display_name": "Team\tA",
    "description": "line1\nline2", "accept_these_nonmembers": ["a+b@x.jp", "c@x.jp"],
    "max_message_size": 20480, "default_member_action": "reject", "default_nonmember_action": "reject",
    "reply_goes_to_list": "point_to_list", "linked_newsgroup": "mailweb-created-by:1001",
    "created_at": "not a time"})");
  EXPECT_EQ(ListLine(RecordFromConfig(config, {"o@x.jp", "p@x.jp"})),
            "team\tlists.example.ac.jp\tTeam A\tline1 line2\to@x.jp,p@x.jp\ta+b@x.jp,c@x.jp\t20\tposters\tlist\t1001\t\n");
}

TEST(EscapeTest, PlusAndReservedBytesAreEscapedInSegmentsAndBodies) {
  EXPECT_EQ(Segment("a+b@x.jp"), "a%2Bb%40x.jp");
  EXPECT_EQ(EncodeForm({{"emails", "a+b@x.jp"}, {"emails", "c d&e=f"}}), "emails=a%2Bb%40x.jp&emails=c%20d%26e%3Df");
}

}  // namespace
}  // namespace mailman3

namespace mailman3 {
namespace {

TEST(TransientTest, OnlyServerErrorsAndABusyDatabaseAreTriedAgain) {
  struct Case {
    long status;
    const char* body;
    bool transient;
  } cases[] = {
      {500, "", true},
      {400, R"j({"title": "400 Bad Request", "description": "(sqlite3.OperationalError) database is locked"})j", true},
      {400, R"j({"description": "(raised as a result of Query-invoked autoflush; ...)"})j", true},
      {400, R"j({"description": "Membership is banned"})j", false},
      {409, "Member already subscribed", false},
      {404, "", false},
  };
  for (const auto& c : cases) {
    RestResponse r;
    r.status = c.status;
    r.body = c.body;
    EXPECT_EQ(r.Transient(), c.transient) << c.status << " " << c.body;
  }
}

}  // namespace
}  // namespace mailman3
