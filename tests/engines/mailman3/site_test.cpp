// The site's own list pages with PATH leading to the Mailman 3 commands:
// overview, creation, members, settings and deletion end up in Mailman.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engines/mailman3/mailman_instance.h"
#include "support/app_server.h"
#include "support/fake_backend.h"
#include "support/http.h"
#include "support/page_reading.h"
#include "support/temp_dir.h"

namespace mm3test {
namespace {

using testsupport::Form;
using testsupport::Response;

// Drives the site's list pages against the shared Mailman instance, with the list commands found
// first on PATH and the directory commands left as fakes. The constructor points the engines'
// settings at Mailman's archive folder and signs the browser in as taro; the destructor writes the
// base settings back so later tests see none of these extra lines. Line reads a list back through
// mm-lists, so each page's effect is checked in Mailman itself rather than in the site's own
// pages.
class SiteTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so engine_ changes PATH before app_ starts, and app_
  // exists before browser_ asks for its port.
  SiteTest() : engine_(MailmanInstance::CommandDir()), browser_(app_.port()) {
    mm_.WriteSettings("archive_dir = " + mm_.archive_dir() + "\n");
    testsupport::SignInAs(browser_, app_, {"taro", "1001", {"taro@example.ac.jp"}});
  }
  ~SiteTest() override { mm_.WriteSettings(); }

  // With members set, the output is the list line followed by one "address\tname" line per member;
  // status 0 is expected even for a missing list.
  std::string Line(const std::string& name, bool members = false) {
    CommandResult r = mm_.Run("mm-lists", members ? std::vector<std::string>{"--members", "--check-exist", name}
                                                  : std::vector<std::string>{"--check-exist", name});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  MailmanInstance& mm_ = MailmanInstance::Get();
  // The directory commands stay fakes; the list commands are Mailman's.
  testsupport::FakeBackend directory_;
  testsupport::PathPrepend engine_;
  testsupport::AppServer app_;
  testsupport::Browser browser_;
};

TEST_F(SiteTest, CreateMembersSettingsAndDeleteGoThroughMailman) {
  directory_.Install("user-vacant-name", "exit 0");
  directory_.Install("user-db", "printf 'uid: u\\nmail: %s\\n' \"$1\"");

  Response r = browser_.Post("/create", {{"mlist.Name", "site-team"},
                                         {"mlist.Display", "チームA"},
                                         {"mlist.Description", "研究室の連絡"},
                                         {"mlist.PostSizeLimit", "20"},
                                         {"mlist.PostFrom", "any"},
                                         {"mlist.ReplyTo", "none"},
                                         {"postersStr", ""},
                                         {"membersStr", "a@x.jp 山田 太郎\nb+c@x.jp"},
                                         {"confirm", "1"}});
  ASSERT_EQ(r.status, 302) << r.body;
  EXPECT_EQ(r.location, "/");
  // The last field cannot be known in advance, so it is copied from a second read, up to the list
  // line's newline; the member lines follow it.
  EXPECT_EQ(Line("site-team", true),
            "site-team\t" + std::string(kDomain) + "\tチームA\t研究室の連絡\ttaro@example.ac.jp\t\t20\tany\tnone\t1001\t" +
                Line("site-team").substr(Line("site-team").rfind('\t') + 1) + "a@x.jp\t山田 太郎\nb+c@x.jp\t\n");

  Response overview = browser_.Get("/");
  ASSERT_EQ(overview.status, 200) << overview.body;
  EXPECT_TRUE(overview.Has("site-team"));
  EXPECT_TRUE(overview.Has("チームA"));

  r = browser_.Post("/members/site-team", {{"membersStr", "a@x.jp 山田 太郎\nd@x.jp"}, {"confirm", "1"}});
  ASSERT_EQ(r.status, 302) << r.body;
  const std::string members = Line("site-team", true);
  EXPECT_EQ(members.substr(members.find('\n') + 1), "a@x.jp\t山田 太郎\nd@x.jp\t\n");

  r = browser_.Post("/config/site-team", {{"ownersStr", "taro@example.ac.jp,hanako@example.ac.jp"},
                                          {"postersStr", "D@x.jp"},
                                          {"mlist.PostFrom", "posters"},
                                          {"mlist.ReplyTo", "list"},
                                          {"mlist.PostSizeLimit", "15"},
                                          {"confirm", "1"}});
  ASSERT_EQ(r.status, 302) << r.body;
  EXPECT_EQ(r.location, "/");
  const std::string line = Line("site-team");
  EXPECT_NE(line.find("\td@x.jp\t15\tposters\tlist\t1001\t"), std::string::npos) << line;
  EXPECT_NE(line.find("hanako@example.ac.jp"), std::string::npos) << line;
  EXPECT_TRUE(browser_.Get("/").Has("site-team"));  // shows the message, emptying the flash
  Response page = browser_.Get("/config/site-team");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(testsupport::InputValue(page, "mlist.PostSizeLimit"), "15");
  EXPECT_TRUE(page.Has("投稿メールサイズ制限 (MB)"));

  namespace fs = std::filesystem;
  // A message is placed in the list's archive folder so that deletion has a non-empty folder to
  // remove.
  const fs::path archive = fs::path(mm_.archive_dir()) / "prototype" / ("site-team@" + std::string(kDomain));
  fs::create_directories(archive);
  std::ofstream(archive / "1.msg") << "Subject: x\n\nx\n";
  r = browser_.Post("/delete/site-team", {{"confirm", "1"}});
  ASSERT_EQ(r.status, 302) << r.body;
  // A list that no longer exists gives empty output.
  EXPECT_EQ(Line("site-team"), "");
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_FALSE(browser_.Get("/").Has("/members/site-team"));
}

}  // namespace
}  // namespace mm3test
