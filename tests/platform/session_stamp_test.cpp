// The frame's id and times inside the signed session.
#include "platform/session_stamp.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

TEST(SessionStampTest, TakesItsKeysOutAndPutsThemBack) {
  // The three underscore keys are the stamp; the others are the application's.
  Pairs pairs{{"auth_id", "taro"}, {"_sid", "abc"}, {"_iat", "100"}, {"login", "/x"}, {"_seen", "150"}};
  SessionStamp stamp = TakeStamp(&pairs);
  EXPECT_EQ(stamp.id, "abc");
  EXPECT_EQ(stamp.issued, 100);
  EXPECT_EQ(stamp.seen, 150);
  // TakeStamp removes the stamp keys and leaves the others in their order.
  EXPECT_EQ(pairs, (Pairs{{"auth_id", "taro"}, {"login", "/x"}}));
  AppendStamp(stamp, &pairs);
  // AppendStamp puts the keys back in a form TakeStamp reads again.
  EXPECT_EQ(TakeStamp(&pairs).seen, 150);

  Pairs unreadable{{"_sid", "x"}, {"_iat", "soon"}};
  // A time that is not a number reads as 0.
  EXPECT_EQ(TakeStamp(&unreadable).issued, 0);
}

TEST(SessionStampTest, EndsByAgeByIdlenessOrWithoutAnId) {
  // Max age 3600 s and idle limit 600 s, checked at time 1000; both limits are inclusive, e.g.
  // issued at -2600 is alive and at -2601 is not.
  const SessionLimits limits{3600, 600};
  struct Case {
    SessionStamp stamp;
    bool alive;
  } cases[] = {
      {{"id", 1000, 1000}, true},
      {{"id", 1000 - 3600, 1000 - 10}, true},   // exactly at the max age
      {{"id", 1000 - 3601, 1000 - 10}, false},
      {{"id", 1000 - 700, 1000 - 600}, true},   // exactly at the idle limit
      {{"id", 1000 - 700, 1000 - 601}, false},
      {{"id", 1000 + 50, 1000 + 50}, true},     // another host's clock ahead
      {{"", 1000, 1000}, false},                // made before ids existed
  };
  for (const auto& c : cases) EXPECT_EQ(IsAlive(c.stamp, 1000, limits), c.alive) << c.stamp.issued << "/" << c.stamp.seen;
  // A limit of 0 switches that check off, so even a stamp a million seconds old lives.
  EXPECT_TRUE(IsAlive({"id", 0, 0}, 1000000, SessionLimits{0, 0}));  // 0: no limit
}

TEST(SessionStampTest, IdsAreFreshAndUrlSafe) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewSessionId();
    // 22 characters drawn only from letters, digits, '-' and '_'.
    EXPECT_EQ(id.size(), 22u);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(SessionStampTest, LimitsComeFromTheSettings) {
  // Without settings the defaults are 8 hours and 1 hour.
  SessionLimits d = SessionLimits::FromConfig(Config());
  EXPECT_EQ(d.max_age, 8 * 3600);
  EXPECT_EQ(d.idle_timeout, 3600);
  SessionLimits s = SessionLimits::FromConfig(Config({{"session.max_age", "60"}, {"session.idle_timeout", "-5"}}));
  EXPECT_EQ(s.max_age, 60);
  // A negative idle timeout reads as 0, meaning no idle limit.
  EXPECT_EQ(s.idle_timeout, 0);
}

}  // namespace
}  // namespace platform
