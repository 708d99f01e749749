// The overview pages through HTTP: the user's lists (/) and all lists (/list).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cookies.h"
#include "support/app_server.h"
#include "support/failure_page.h"
#include "support/fake_backend.h"
#include "support/local_backend.h"
#include "support/http.h"
#include "support/temp_dir.h"

namespace {

using testsupport::AppServer;
using testsupport::Browser;
using testsupport::FakeBackend;
using testsupport::SignInAs;
using Args = std::vector<std::string>;

// The same user as the list fixture: the session's two addresses become the --owner argument.
const testsupport::TestUser kTaro{"taro", "1001", {"taro@example.ac.jp", "t-yamada@example.ac.jp"}};

// A shell body that prints two mm-lists lines with tab-separated fields: name, domain, display
// name, description, comma-separated owners, posters, size, posting rule, reply-to, creator uid
// and timestamp. club's description is already in entity form, to check that the page escapes it
// again.
const char* kListsOutput =
    "printf '%s\\n' "
    "'team\texample.ac.jp\tチームA\t研究室の連絡\ttaro@example.ac.jp,hanako@example.ac.jp\t\t20\tany\tnone\t1001\t"
    "2024-04-01 09:30:00' "
    "'club\texample.ac.jp\t写真部\t&lt;部活&gt;\tt-yamada@example.ac.jp\t\t0\tany\tnone\t1001\t2024-05-01 10:00:00'";

// browser_ is declared after app_ and is built from app_.port(), so app_ must come first in this
// order.
class ListsPagesTest : public testing::Test {
 protected:
  ListsPagesTest() : browser_(app_.port()) {}
  FakeBackend backend_;
  AppServer app_;
  Browser browser_;
};

// The index passes every session address as one --owner value. It shows owners separated by ", ",
// keeps the backend's order, and escapes values, so "&lt;" is written as "&amp;lt;".
TEST_F(ListsPagesTest, IndexShowsTheListsOfAllTheUsersAddresses) {
  backend_.Install("mm-lists", kListsOutput);
  SignInAs(browser_, app_, kTaro);
  auto page = browser_.Get("/");
  EXPECT_EQ(page.status, 200);
  auto runs = backend_.Runs("mm-lists");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (Args{"--owner", "taro@example.ac.jp,t-yamada@example.ac.jp"}));
  for (const char* text : {"team", "チームA", "研究室の連絡", "taro@example.ac.jp, hanako@example.ac.jp", "写真部",
                           "href=\"/members/team\"", "href=\"/config/team\"", "href=\"/delete/team\"",
                           "href=\"/members/club\"", "href=\"/create\"", "href=\"/list\"", "href=\"/forward\""}) {
    EXPECT_TRUE(page.Has(text)) << text;
  }
  EXPECT_LT(page.body.find("チームA"), page.body.find("写真部")) << "the backend's order";
  EXPECT_TRUE(page.Has("&amp;lt;部活&amp;gt;")) << "values are escaped";
}

// The all-lists page runs mm-lists with no arguments and shows only the date part of the
// timestamp.
TEST_F(ListsPagesTest, ListRunsMmListsWithoutArguments) {
  backend_.Install("mm-lists", kListsOutput);
  SignInAs(browser_, app_, kTaro);
  auto page = browser_.Get("/list");
  EXPECT_EQ(page.status, 200);
  auto runs = backend_.Runs("mm-lists");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, Args{});
  EXPECT_TRUE(page.Has("チームA"));
  EXPECT_TRUE(page.Has("2024-04-01"));
  EXPECT_FALSE(page.Has("09:30:00"));
}

// ":" prints nothing, so both pages show their empty-list messages and the index has no member
// links.
TEST_F(ListsPagesTest, EmptyOutputRendersNoLists) {
  backend_.Install("mm-lists", ":");
  SignInAs(browser_, app_, kTaro);
  auto index = browser_.Get("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_TRUE(index.Has("管理しているメーリングリストはありません。"));
  EXPECT_FALSE(index.Has("/members/"));
  auto all = browser_.Get("/list");
  EXPECT_EQ(all.status, 200);
  EXPECT_TRUE(all.Has("メーリングリストはありません。"));
}

// The member reads what failed and that nothing changed, with the request
// id; the backend's own text is in the log under that id.
TEST_F(ListsPagesTest, BackendFailureGivesTheErrorPage) {
  // A non-zero exit is logged with its status and standard error. A line with too few fields is
  // logged as "malformed list line". Both pages answer 500 with the same message for users.
  struct Case {
    const char* body;
    const char* logged;
  } cases[] = {
      {"echo 'cannot reach Mailman at http://127.0.0.1:18001/3.1' >&2; exit 1",
       "mm-lists failed: exit status 1: cannot reach Mailman at http://127.0.0.1:18001/3.1"},
      {"printf 'team\\tonly\\n'", "malformed list line"},
  };
  SignInAs(browser_, app_, kTaro);
  for (const auto& c : cases) {
    backend_.Install("mm-lists", c.body);
    for (const char* path : {"/", "/list"}) {
      // A new capture for each request, so the logged text is matched against that request only.
      testsupport::LogCapture log;
      auto page = browser_.Get(path);
      EXPECT_EQ(page.status, 500) << path << " " << c.body;
      EXPECT_TRUE(testsupport::IsFailurePage(page, log, c.logged, "メーリングリストの一覧を読み出せませんでした。",
                                             testsupport::Changes::kUnchanged))
          << path << " " << c.body;
    }
  }
}

// A session without addresses gives status 500 before mm-lists is ever run.
TEST_F(ListsPagesTest, IndexWithoutAddressesInTheSessionGivesTheErrorPage) {
  backend_.Install("mm-lists", kListsOutput);
  testsupport::WriteSession(browser_, app_, {{"auth_id", "taro"}, {"auth_uid", "1001"}});
  auto page = browser_.Get("/");
  EXPECT_EQ(page.status, 500);
  EXPECT_TRUE(backend_.Runs("mm-lists").empty());
}

// The flash message is shown on the next index and then dropped, so a second visit no longer has
// it.
TEST_F(ListsPagesTest, IndexShowsTheMessageLeftInTheFlash) {
  backend_.Install("mm-lists", ":");
  SignInAs(browser_, app_, kTaro);
  testsupport::WriteBoundCookie(browser_, app_, app_.site().flash_cookie,
                                {{"success", "メーリングリスト team を削除しました。"}});
  auto page = browser_.Get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.Has("メーリングリスト team を削除しました。"));
  EXPECT_FALSE(browser_.Get("/").Has("を削除しました。")) << "shown once";
}

// The demo site: the demo lists made by the demo script through the local
// backend commands, shown by the real pages.
TEST(ListsPagesLocalBackendTest, DemoListsShowOnBothPages) {
  // The demo script builds its lists through the local backend and must exit 0 before the pages
  // are checked. Each user then sees the lists owned through any of their addresses, and /list
  // shows all three.
  testsupport::LocalBackend local;
  ASSERT_EQ(local.Run(std::string("bash '") + MAILWEB_SOURCE_DIR + "/scripts/demo-data.d/20-lists.sh'"), 0);

  AppServer app;
  Browser taro(app.port());
  SignInAs(taro, app, kTaro);
  auto index = taro.Get("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_TRUE(index.Has("山田研究室"));
  EXPECT_TRUE(index.Has("情報科学ゼミ 2024")) << "owned through the second address";
  EXPECT_FALSE(index.Has("テニス部"));
  EXPECT_TRUE(index.Has("href=\"/members/yamada-lab\""));

  Browser hanako(app.port());
  SignInAs(hanako, app, {"hanako", "1002", {"hanako@example.ac.jp"}});
  auto hanako_index = hanako.Get("/");
  EXPECT_TRUE(hanako_index.Has("テニス部"));
  EXPECT_TRUE(hanako_index.Has("情報科学ゼミ 2024"));
  EXPECT_FALSE(hanako_index.Has("山田研究室"));

  auto all = taro.Get("/list");
  EXPECT_EQ(all.status, 200);
  for (const char* display : {"山田研究室", "情報科学ゼミ 2024", "テニス部"}) EXPECT_TRUE(all.Has(display)) << display;
}

}  // namespace
