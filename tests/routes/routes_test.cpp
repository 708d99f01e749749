/*
 * Checks the URLs the routes helpers build from a router's table. They come from the shipped
 * conf/routes, with names escaped, and from a table that has no placeholders.
 */
#include <gtest/gtest.h>

#include "routes/routes.h"
#include "support/temp_dir.h"

namespace {

// EXPECT rather than ASSERT: a load failure is reported, yet the router, possibly empty, is still
// returned and the later checks fail on their own.
platform::Router Shipped() {
  platform::Router router;
  platform::Status s = platform::Router::Load(std::string(MAILWEB_SOURCE_DIR) + "/conf/routes", &router);
  EXPECT_TRUE(s.ok()) << s.message();
  return router;
}

TEST(Routes, ShippedTableGivesTheActionUrls) {
  platform::Router router = Shipped();
  EXPECT_EQ(routes::tApp::Members(router, "team2024"), "/members/team2024");
  EXPECT_EQ(routes::tApp::Config(router, "team2024"), "/config/team2024");
  EXPECT_EQ(routes::tApp::Delete(router, "team2024"), "/delete/team2024");
  EXPECT_EQ(routes::tApp::Login(router), "/login");
  for (const char* action : {"App.Index", "App.Create", "App.Login", "App.Forward"}) {
    EXPECT_TRUE(router.Reverse(action).has_value()) << action;
  }
}

TEST(Routes, ANameNeverLeavesItsPathSegment) {
  platform::Router router = Shipped();
  // Each character that could end the segment or begin a query or fragment is percent-encoded,
  // e.g. '/' becomes %2F and CR LF become %0D%0A.
  EXPECT_EQ(routes::tApp::Members(router, "../x?y#z\r\n"), "/members/..%2Fx%3Fy%23z%0D%0A");
}

TEST(Routes, WithoutAPlaceholderTheNameGoesIntoTheQuery) {
  platform::Router router;
  // A table parsed from text, with no placeholder in either path.
  ASSERT_TRUE(platform::Router::Parse("GET /members App.Members\nGET /config App.Config\n", &router).ok());
  EXPECT_EQ(routes::tApp::Members(router, "team2024"), "/members?mlname=team2024");
  EXPECT_EQ(routes::tApp::Config(router, "a b"), "/config?mlname=a%20b");
}

}  // namespace
