// List settings (/config/NAME) and deletion (/delete/NAME) through HTTP,
// and the owned-list lookup that every action on one list makes, against
// fake backend commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controllers/list_fixture.h"
#include "support/local_backend.h"

namespace {

using listtest::Args;
using listtest::Form;
using listtest::WithChanges;
using listtest::InputValue;
using listtest::ListFields;
using listtest::ListLine;
using listtest::ListSite;
using listtest::Response;
using listtest::ShownError;
using listtest::TextArea;
using platform::Pairs;

// The --owner argument every lookup gets: the signed-in user's two addresses joined by a comma,
// without spaces.
const char* const kOwnerValue = "taro@example.ac.jp,t-yamada@example.ac.jp";
// Shown on the confirmation page when the posted owners no longer include any of the user's
// addresses.
const char* const kWarnNow = "注意: 管理者にあなたのメールアドレスが含まれていません。管理権限が失なわれます。";
// The flash after such a change is applied.
const char* const kWarnAfter = "管理者にあなたのメールアドレスが含まれていません。管理権限が失なわれました。";
// The error when no owner is found in the directory.
const char* const kNoDirectoryOwner = "管理者に学内のメールアドレスを一つ以上含める必要があります。";

// Team's settings as the fake backend reports them. ConfigForm's base repeats them, with the
// posters one per line, so an unchanged form passes every check.
const ListFields kTeam{.owners = "taro@example.ac.jp,hanako@example.ac.jp",
                       .posters = "p@x.jp,q@x.jp",
                       .size = "15",
                       .post_from = "posters",
                       .reply_to = "list"};

// A settings form that passes every check, with `changes` in place of its
// fields (or beside them).
Form ConfigForm(const Form& changes = {}) {
  // The tests read ConfigForm(...)[0] as the owners and [1] as the posters, so these two must stay
  // first.
  const Form base{{"ownersStr", "taro@example.ac.jp,hanako@example.ac.jp"},
                  {"postersStr", "p@x.jp\nq@x.jp"},
                  {"mlist.PostFrom", "posters"},
                  {"mlist.ReplyTo", "list"},
                  {"mlist.PostSizeLimit", "15"}};
  // Fields in `changes` replace the base fields of the same name, and the others are added beside
  // them.
  return WithChanges(base, changes);
}

class ConfigTest : public testing::Test {
 protected:
  ConfigTest() { site_.PutList(ListLine("team", kTeam), {"m@x.jp\tM"}); }
  ListSite site_;
};

TEST_F(ConfigTest, ThePageShowsTheSettingsAsTheBackendReportsThem) {
  Response page = site_.browser.Get("/config/team");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(InputValue(page, "ownersStr"), "taro@example.ac.jp,hanako@example.ac.jp");
  EXPECT_EQ(TextArea(page, "postersStr"), "p@x.jp\nq@x.jp");
  EXPECT_EQ(InputValue(page, "mlist.PostSizeLimit"), "15");
  EXPECT_EQ(listtest::OptionTag(page, "mlist-PostFrom", "posters"), "<option value=\"posters\" selected>");
  EXPECT_EQ(listtest::OptionTag(page, "mlist-ReplyTo", "list"), "<option value=\"list\" selected>");
  EXPECT_TRUE(page.Has("チームA"));
  EXPECT_TRUE(page.Has("action=\"/config/team\""));
  auto runs = site_.backend.Runs("mm-lists");
  ASSERT_EQ(runs.size(), 1u);
  // The settings page makes exactly one lookup, with --members, and no other backend command.
  EXPECT_EQ(runs[0].args, (Args{"--owner", kOwnerValue, "--members", "--check-exist", "team"}));
}

// A policy the forms do not offer stays chosen, so that saving other
// settings does not change it behind the owner's back; the confirmation page
// names the policies in words.
TEST_F(ConfigTest, APolicyOutsideTheFormsVocabularyStaysChosen) {
  site_.PutList(ListLine("odd", {.owners = "taro@example.ac.jp", .post_from = "moderated", .reply_to = "explicit"}));
  Response page = site_.browser.Get("/config/odd");
  ASSERT_EQ(page.status, 200) << page.body;
  // Both policies are ones the form's vocabulary lacks.
  for (const auto& [select, value] : {std::pair<std::string, std::string>{"mlist-PostFrom", "moderated"},
                                      {"mlist-ReplyTo", "explicit"}}) {
    size_t at = page.body.find("<select id=\"" + select);
    ASSERT_NE(at, std::string::npos) << select;
    std::string options = page.body.substr(at, page.body.find("</select>", at) - at);
    // Offered first and no other option marked: the browser keeps it chosen.
    EXPECT_LT(options.find("<option value=\"" + value + "\">"), options.find("<option", options.find("<option") + 1))
        << options;
    // With no option marked selected, the browser keeps the first one, the list's own policy.
    EXPECT_EQ(options.find("selected"), std::string::npos) << options;
  }
  Response confirm = site_.browser.Post("/config/team", ConfigForm());
  // The posted codes posters and list appear in words on the confirmation page.
  EXPECT_TRUE(confirm.Has("投稿を許可したアドレスのみ")) << confirm.body;
  EXPECT_TRUE(confirm.Has("返信先をリストにする"));
}

TEST_F(ConfigTest, AChangeIsConfirmedThenAppliedWithTheNameAndTextsOfTheBackend) {
  // Blanks and tabs around the owners, and fields the settings form has no business sending, such
  // as name, display, description and creator.
  const Form form = ConfigForm({{"ownersStr", " \ttaro@example.ac.jp ,\thanako@example.ac.jp\t"},
                                {"mlist.PostFrom", "members"},
                                {"postersStr", ""},
                                {"mlist.ReplyTo", "none"},
                                {"mlist.PostSizeLimit", "20"},
                                {"mlist.Name", "other"},
                                {"mlist.Display", "偽の名称"},
                                {"mlist.Description", "偽の説明"},
                                {"mlist.CreatedBy", "9999"}});
  Response confirm = site_.browser.Post("/config/team", form);
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  // The display name is the backend's; the posted one is ignored.
  EXPECT_TRUE(confirm.Has("チームA"));
  EXPECT_FALSE(confirm.Has("偽の名称"));
  EXPECT_FALSE(confirm.Has(kWarnNow));
  EXPECT_TRUE(confirm.Has("action=\"/config/team\""));
  // Rebuilds the form from the confirmation page's inputs. They must echo the posted values
  // verbatim, padding included.
  Form again;
  for (const char* name : {"ownersStr", "postersStr", "mlist.PostFrom", "mlist.ReplyTo", "mlist.PostSizeLimit"}) {
    again.emplace_back(name, InputValue(confirm, name));
  }
  EXPECT_EQ(again, (Form{{"ownersStr", " \ttaro@example.ac.jp ,\thanako@example.ac.jp\t"},
                         {"postersStr", ""},
                         {"mlist.PostFrom", "members"},
                         {"mlist.ReplyTo", "none"},
                         {"mlist.PostSizeLimit", "20"}}));
  EXPECT_TRUE(site_.Changes().empty());

  again.emplace_back("confirm", "1");
  Response index = site_.PostAndFollow("/config/team", again, "/");
  EXPECT_TRUE(index.Has("メーリングリスト team を設定しました。"));
  EXPECT_FALSE(index.Has(kWarnAfter));
  auto runs = site_.Changes();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].command, "mm-config");
  // The arguments in order: name, display, description, owners trimmed and joined by a comma,
  // posters, size, who may post, and reply-to. The name, display and description come from the
  // backend, not from the form.
  EXPECT_EQ(runs[0].args, (Args{"team", "チームA", "研究室の連絡", "taro@example.ac.jp,hanako@example.ac.jp", "", "20",
                                "members", "none"}));
}

// Each case records exactly these errors, in this order.
TEST_F(ConfigTest, ChecksRecordTheirMessagesUnderTheirKeys) {
  // The parenthesised part of this message lists the rejected entries.
  const std::string rejected = "管理者に不正なメールアドレスが含まれています。(";
  struct Case {
    const char* what;
    Form changes;
    Pairs errors;
  } cases[] = {
      {"two addresses separated by a blank",
       {{"ownersStr", "taro@example.ac.jp hanako@example.ac.jp"}},
       {{"ownersStr", rejected + "taro@example.ac.jp hanako@example.ac.jp)"}, {"ownersStr", kNoDirectoryOwner}}},
      {"a leading comma", {{"ownersStr", ",taro@example.ac.jp"}}, {{"ownersStr", rejected + ")"}}},
      {"a trailing comma", {{"ownersStr", "taro@example.ac.jp ,"}}, {{"ownersStr", rejected + ")"}}},
      {"a trailing line feed",
       {{"ownersStr", "taro@example.ac.jp\n"}},
       {{"ownersStr", rejected + "taro@example.ac.jp\n)"}, {"ownersStr", kNoDirectoryOwner}}},
      {"no owners", {{"ownersStr", ""}}, {{"ownersStr", rejected + ")"}, {"ownersStr", kNoDirectoryOwner}}},
      {"four bad owners",
       {{"ownersStr", "a, taro@example.ac.jp, c@, d, e"}},
       {{"ownersStr", rejected + "a, c@, d,  ...)"}}},
      {"owners outside the directory", {{"ownersStr", "x@else.jp,y@else.jp"}}, {{"ownersStr", kNoDirectoryOwner}}},
      {"a bad poster",
       {{"postersStr", "p@x.jp\nbad poster"}},
       {{"postersStr", "投稿者に不正なメールアドレスが含まれています。(bad)"}}},
      {"posting limited to no posters",
       {{"postersStr", ""}},
       {{"mlist.PostFrom", "投稿を許可するアドレスが必要です。"}}},
      {"posters while members may post",
       {{"mlist.PostFrom", "members"}},
       {{"mlist.PostFrom", "投稿を許可するアドレスは指定できません。"}}},
      {"a size of 0",
       {{"mlist.PostSizeLimit", "0"}},
       {{"mlist.PostSizeLimit", "投稿メールサイズ制限が小さすぎます。"}}},
      {"a size above the maximum",
       {{"mlist.PostSizeLimit", "21"}},
       {{"mlist.PostSizeLimit", "投稿メールサイズ制限が大きすぎます。"}}},
  };
  for (const auto& c : cases) {
    // PostFailing expects a redirect back to the settings form and returns the recorded errors and
    // the form shown next.
    auto failed = site_.PostFailing("/config/team", ConfigForm(c.changes), "/config/team");
    EXPECT_EQ(failed.errors, c.errors) << c.what;
    EXPECT_EQ(ShownError(failed.form, listtest::FieldId(c.errors[0].first)), listtest::Escaped(c.errors[0].second))
        << c.what;
    // The form shows what was posted, not the backend's settings.
    EXPECT_EQ(InputValue(failed.form, "ownersStr"), listtest::Escaped(ConfigForm(c.changes)[0].second)) << c.what;
    EXPECT_EQ(TextArea(failed.form, "postersStr"), ConfigForm(c.changes)[1].second) << c.what;
  }
  EXPECT_TRUE(site_.Changes().empty());
}

TEST_F(ConfigTest, TheDirectoryIsAskedOwnerByOwnerUntilOneIsFound) {
  ASSERT_EQ(site_.browser
                .Post("/config/team", ConfigForm({{"ownersStr", "x@else.jp,hanako@example.ac.jp,taro@example.ac.jp"}}))
                .status,
            200);
  auto runs = site_.backend.Runs("user-db");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args, Args{"x@else.jp"});
  EXPECT_EQ(runs[1].args, Args{"hanako@example.ac.jp"});
}

// A directory that cannot be asked is the error page, never "no owner of
// the organisation": nothing is changed and the form is not blamed.
TEST_F(ConfigTest, ADirectoryThatCannotBeAskedIsABackendError) {
  // One fake directory exits nonzero with a message; the other is killed by a signal.
  for (const char* user_db : {"echo 'ldap: cannot connect' >&2; exit 2", "kill -KILL $$"}) {
    site_.backend.Install("user-db", user_db);
    for (const char* confirm : {"", "1"}) {
      Form form = ConfigForm({{"ownersStr", "taro@example.ac.jp"}});
      // Both the confirmation step and the apply step must answer 500.
      if (*confirm) form.emplace_back("confirm", confirm);
      const Response r = site_.browser.Post("/config/team", form);
      EXPECT_EQ(r.status, 500) << user_db;
      EXPECT_FALSE(r.Has("管理者に学内のメールアドレスを一つ以上含める必要があります。")) << user_db;
    }
  }
  EXPECT_TRUE(site_.Changes().empty());
}

// Owners repeated in another case are one mailbox: asked about and applied
// once. More than 100 distinct owners are refused before any lookup.
TEST_F(ConfigTest, OwnersAreDeduplicatedIgnoringCaseAndCapped) {
  // Five entries collapse to two: the first spelling of each is kept.
  site_.PostAndFollow("/config/team",
                      ConfigForm({{"ownersStr", "X@else.jp, x@ELSE.jp,x@else.jp,taro@example.ac.jp,TARO@example.ac.jp"},
                                  {"confirm", "1"}}),
                      "/");
  auto lookups = site_.backend.Runs("user-db");
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0].args, Args{"X@else.jp"});
  EXPECT_EQ(lookups[1].args, Args{"taro@example.ac.jp"});
  auto changes = site_.Changes();
  ASSERT_EQ(changes.size(), 1u);
  // The fourth mm-config argument holds the deduplicated owners in posted order.
  EXPECT_EQ(changes[0].args[3], "X@else.jp,taro@example.ac.jp");

  struct Case {
    int distinct;
    bool refused;
  };
  for (const Case& c : {Case{100, false}, Case{101, true}}) {
    std::string owners = "taro@example.ac.jp";
    // For 101, taro plus o1 to o100 makes 101 distinct owners, one over the cap.
    for (int i = 1; i < c.distinct; ++i) owners += ",o" + std::to_string(i) + "@x.jp";
    owners += ",O1@X.JP";  // a repeat does not count
    site_.backend.ClearRuns();
    if (c.refused) {
      auto failed = site_.PostFailing("/config/team", ConfigForm({{"ownersStr", owners}}), "/config/team");
      EXPECT_EQ(failed.errors, (Pairs{{"ownersStr", "管理者が多すぎます。(最大 100)"}}));
      EXPECT_EQ(ShownError(failed.form, "ownersStr"), "管理者が多すぎます。(最大 100)");
      EXPECT_TRUE(site_.backend.Runs("user-db").empty());
    } else {
      EXPECT_EQ(site_.browser.Post("/config/team", ConfigForm({{"ownersStr", owners}})).status, 200);
      // Under the cap, one lookup suffices, because taro comes first and is found.
      EXPECT_EQ(site_.backend.Runs("user-db").size(), 1u);
    }
    // Neither post confirms, so nothing is applied.
    EXPECT_TRUE(site_.Changes().empty());
  }
}

// The name, display name, description and creator come from the backend,
// so a list whose own values break the rules cannot be changed here.
TEST(ConfigRules, TheBackendsValuesAreChecked) {
  struct Case {
    const char* name;
    ListFields fields;
    Pairs errors;
  } cases[] = {
      {"team-owner", {}, {{"mlist.Name", "そのメーリングリスト名は使用できません。"}}},
      {"team", {.display = ""}, {{"mlist.Display", "名称は必須です。"}}},
      {"team", {.description = std::string(101, 'd')}, {{"mlist.Description", "説明が長すぎます。(最大 100文字)"}}},
  };
  for (const auto& c : cases) {
    // A fresh site per case, each with its own list in the fake backend.
    ListSite site;
    site.PutList(ListLine(c.name, c.fields));
    const std::string path = std::string("/config/") + c.name;
    // The posted name, display name, description and creator are all valid. The errors can only
    // come from the backend's values.
    auto failed = site.PostFailing(path,
                                   {{"ownersStr", "taro@example.ac.jp"},
                                    {"mlist.PostFrom", "any"},
                                    {"mlist.ReplyTo", "none"},
                                    {"mlist.PostSizeLimit", "20"},
                                    {"mlist.Display", "正しい名称"},
                                    {"mlist.Description", "正しい説明"},
                                    {"mlist.CreatedBy", "admin"}},
                                   path);
    EXPECT_EQ(failed.errors, c.errors) << c.name;
    EXPECT_EQ(ShownError(failed.form, listtest::FieldId(c.errors[0].first)), c.errors[0].second) << c.name;
  }
}

TEST_F(ConfigTest, DroppingTheUsersAddressesWarnsBeforeAndAfter) {
  struct Case {
    std::string owners;
    bool warns;
  } cases[] = {
      {"hanako@example.ac.jp", true},
      {"hanako@example.ac.jp,TARO@Example.AC.JP", false},
      {"hanako@example.ac.jp,T-Yamada@example.ac.jp", false},
  };
  for (const auto& c : cases) {
    Response confirm = site_.browser.Post("/config/team", ConfigForm({{"ownersStr", c.owners}}));
    ASSERT_EQ(confirm.status, 200) << c.owners;
    EXPECT_EQ(confirm.Has(kWarnNow), c.warns) << c.owners;
    Response index = site_.PostAndFollow("/config/team", ConfigForm({{"ownersStr", c.owners}, {"confirm", "1"}}), "/");
    EXPECT_TRUE(index.Has("メーリングリスト team を設定しました。")) << c.owners;
    EXPECT_EQ(index.Has(kWarnAfter), c.warns) << c.owners;
    EXPECT_FALSE(index.Has(kWarnNow)) << c.owners;
  }
  auto runs = site_.Changes();
  ASSERT_EQ(runs.size(), 3u);
  // The owners are applied as posted, even when the user is dropped.
  EXPECT_EQ(runs[0].args.at(3), "hanako@example.ac.jp");
}

TEST_F(ConfigTest, FailuresCancelAndTooMuchText) {
  // mm-config fails: the list, read again, tells what took effect; the
  // values stay in the form for a retry.
  struct Case {
    const char* what;
    const char* mm_config;
    const char* shown;
    size_t records;
  } cases[] = {
      {"nothing done", "echo 'disk full' >&2; exit 1",
       "設定の変更に失敗しました。変更は行われていません。もう一度お試しください。", 0},
      {"the owners changed before the failure",
       "awk -F '\\t' -v OFS='\\t' -v o=\"$4\" 'NR == 1 { $5 = o } { print }' \"$LISTS$1\" >\"$LISTS$1.new\" && "
       "mv \"$LISTS$1.new\" \"$LISTS$1\"; echo 'timed out' >&2; exit 1",
       "設定の変更は途中で失敗しました。反映された項目: 管理者。入力した内容はそのまま残しています。"
       "もう一度送信すると、残りが反映されます。",
       1},
  };
  for (const auto& c : cases) {
    // Restored before each case, so every case starts from kTeam.
    site_.PutList(ListLine("team", kTeam), {"m@x.jp\tM"});
    const size_t records = site_.History().size();
    site_.backend.Install("mm-config", "LISTS='" + site_.lists_dir() + "/'\n" + c.mm_config);
    ListSite::Failed failed = site_.PostFailing(
        "/config/team",
        ConfigForm({{"ownersStr", "taro@example.ac.jp"}, {"mlist.PostSizeLimit", "5"}, {"confirm", "1"}}),
        "/config/team");
    EXPECT_EQ(failed.errors, (platform::Pairs{{"", c.shown}})) << c.what;
    EXPECT_EQ(TextArea(failed.form, "postersStr"), "p@x.jp\nq@x.jp") << c.what;
    // Only a partial change leaves a record.
    EXPECT_EQ(site_.History().size(), records + c.records) << c.what;
  }
  // The list cannot be read back: what changed is not known.
  site_.backend.Install("mm-config", "rm '" + site_.lists_dir() + "/'\"$1\"; echo 'disk full' >&2; exit 1");
  testsupport::LogCapture log;
  Response r = site_.browser.Post("/config/team", ConfigForm({{"ownersStr", "taro@example.ac.jp"}, {"confirm", "1"}}));
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(testsupport::IsFailurePage(r, log, "mm-config failed: exit status 1: disk full",
                                         "メーリングリスト team の設定を変更できませんでした。"
                                         "設定のページで現在の設定を確かめてください。",
                                         testsupport::Changes::kMaybe));
  // Puts team back for the checks below.
  site_.PutList(ListLine("team", kTeam), {"m@x.jp\tM"});

  // cancel: nothing runs, not even the lookup.
  site_.backend.ClearRuns();
  // Cancel wins even with confirm, and nothing runs, not even the lookup.
  for (const Form& extra : {Form{{"cancel", "1"}}, Form{{"cancel", "1"}, {"confirm", "1"}}}) {
    r = site_.browser.Post("/config/team", ConfigForm(extra));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.location, "/");
  }
  EXPECT_TRUE(site_.backend.Runs().empty());

  // Posters too long for the flash cookie come back with the page itself.
  std::string posters;
  // 2000 posters with one bad entry at index 700, far too long to carry back through the flash
  // cookie.
  for (int i = 0; i < 2000; ++i) posters += (i == 700 ? "bad@" : "p" + std::to_string(i) + "@x.jp") + std::string("\n");
  Response page = site_.browser.Post("/config/team",
                                     ConfigForm({{"postersStr", posters}, {"ownersStr", "hanako@example.ac.jp, x"}}));
  // Such a form is rendered directly with its errors, instead of being redirected with them
  // stored.
  ASSERT_EQ(page.status, 200) << "no redirect";
  EXPECT_EQ(TextArea(page, "postersStr"), posters);
  EXPECT_EQ(InputValue(page, "ownersStr"), "hanako@example.ac.jp, x");
  EXPECT_EQ(ShownError(page, "postersStr"), "投稿者に不正なメールアドレスが含まれています。(bad@)");
  EXPECT_EQ(ShownError(page, "ownersStr"), "管理者に不正なメールアドレスが含まれています。(x)");
  EXPECT_TRUE(page.Has("チームA"));
  EXPECT_TRUE(page.Has("action=\"/config/team\""));
  EXPECT_TRUE(site_.FlashCookie().empty());
  EXPECT_TRUE(site_.KeptErrors().empty());
}

TEST(Delete, ThePageAsksAndThePostDeletesWithTheArchives) {
  ListSite site;
  site.PutList(ListLine("team"), {"m@x.jp"});
  Response page = site.browser.Get("/delete/team");
  ASSERT_EQ(page.status, 200);
  EXPECT_TRUE(page.Has("メーリングリスト team を削除しますか?"));
  EXPECT_TRUE(page.Has("アーカイブ"));
  EXPECT_TRUE(page.Has("action=\"/delete/team\""));
  EXPECT_TRUE(page.Has("name=\"cancel\""));
  // The delete page's lookup has no --members, unlike the members and settings routes.
  EXPECT_EQ(site.backend.Runs("mm-lists").at(0).args, (Args{"--owner", kOwnerValue, "--check-exist", "team"}));

  for (const Form& form : {Form{{"cancel", "1"}}, Form{{"cancel", "1"}, {"confirm", "1"}}}) {
    Response r = site.browser.Post("/delete/team", form);
    EXPECT_EQ(r.location, "/");
  }
  EXPECT_TRUE(site.Changes().empty());

  // A POST with no fields deletes at once; the GET page above is the confirmation.
  Response index = site.PostAndFollow("/delete/team", {}, "/");
  EXPECT_TRUE(index.Has("メーリングリスト team を削除しました。"));
  auto runs = site.Changes();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].command, "mm-delete");
  EXPECT_EQ(runs[0].args, (Args{"--archives", "team"}));

  site.Fail("mm-delete");
  testsupport::LogCapture log;
  Response r = site.browser.Post("/delete/team", {});
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(testsupport::IsFailurePage(r, log, "mm-delete failed: exit status 1: disk full",
                                         "メーリングリスト team を削除できませんでした。",
                                         testsupport::Changes::kUnchanged));
  // The failed deletion added no record.
  EXPECT_EQ(site.History().size(), 1u) << "only the first deletion";

  // Deleted, then the archives could not be removed: the deletion is
  // history, and the owner is told what is left.
  site.backend.Install("mm-delete", "rm '" + site.lists_dir() + "/team'; "
                                    "echo 'the list team was deleted, but its archives were not: denied' >&2; exit 1");
  index = site.PostAndFollow("/delete/team", {}, "/");
  EXPECT_TRUE(index.Has("メーリングリスト team は削除しましたが、後片付け(過去のメールの保存分の削除など)に失敗しました。"
                        "サイトの管理者に連絡してください。"))
      << index.body;
  auto records = site.History();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].kind, "delete");
  EXPECT_EQ(records[1].list, "team");
}

// Every action on one list answers a list that is missing or not the user's
// in the same way, and a failing lookup with the error page.
TEST(OwnedList, EveryActionOnOneListLooksItUpFirst) {
  struct Route {
    const char* method;
    const char* path;
    bool with_members;
  } routes[] = {
      {"GET", "/members/", true}, {"POST", "/members/", true}, {"GET", "/config/", true},
      {"POST", "/config/", true}, {"GET", "/delete/", false},  {"POST", "/delete/", false},
  };
  ListSite site;
  auto send = [&](const Route& route) {
    // "a%20b%26c" arrives decoded as the list name "a b&c". It is passed to the lookup as one
    // argument and escaped as &amp; in the message.
    const std::string path = std::string(route.path) + "a%20b%26c";
    return std::string(route.method) == "GET"
               ? site.browser.Get(path)
               : site.browser.Post(path, ConfigForm({{"membersStr", "x@x.jp"}, {"confirm", "1"}}));
  };
  for (const auto& route : routes) {
    const std::string what = std::string(route.method) + " " + route.path;
    site.backend.ClearRuns();
    Response r = send(route);
    EXPECT_EQ(r.status, 302) << what;
    EXPECT_EQ(r.location, "/") << what;
    auto runs = site.backend.Runs();
    // Only the lookup runs, because the fake backend reports no such list for this user.
    ASSERT_EQ(runs.size(), 1u) << what << ": the lookup alone";
    Args lookup{"--owner", kOwnerValue};
    // The members and settings routes ask for the members too; the delete routes do not.
    if (route.with_members) lookup.push_back("--members");
    lookup.insert(lookup.end(), {"--check-exist", "a b&c"});
    EXPECT_EQ(runs[0].args, lookup) << what;
    EXPECT_TRUE(site.browser.Get("/").Has("メーリングリスト a b&amp;c は存在しない、または管理権限がありません。"))
        << what;
  }
  // The lookup itself now fails, so every route must show the error page.
  site.Fail("mm-lists");
  for (const auto& route : routes) {
    testsupport::LogCapture log;
    Response r = send(route);
    EXPECT_EQ(r.status, 500) << route.method << " " << route.path;
    EXPECT_TRUE(testsupport::IsFailurePage(r, log, "mm-lists failed: exit status 1: disk full",
                                           "メーリングリスト a b&amp;c の情報を読み出せませんでした。",
                                           testsupport::Changes::kUnchanged))
        << route.method << " " << route.path;
  }
}

// The whole conversation on the project's local backend: creation, members,
// settings and deletion through their confirmation pages, and a second user
// who cannot reach the list until made an owner.
TEST(LocalBackend, ListLifeThroughTheConfirmationPages) {
  testsupport::LocalBackend local;
  // Runs the project's demo account script in a local backend. MAILWEB_SOURCE_DIR is supplied at
  // build time.
  ASSERT_EQ(local.Run(std::string("bash '") + MAILWEB_SOURCE_DIR + "/scripts/demo-data.d/10-accounts.sh'"), 0);

  testsupport::AppServer app;
  testsupport::Browser taro(app.port());
  testsupport::SignInAs(taro, app, listtest::kTaro);
  testsupport::Browser hanako(app.port());
  testsupport::SignInAs(hanako, app, {"hanako", "1002", {"hanako@example.ac.jp"}});
  // Posts once for the confirmation page, then again with confirm, and follows the redirect. The
  // form is taken by value, so the added confirm stays in this call.
  auto confirmed = [](testsupport::Browser& b, const std::string& path, Form form) {
    Response first = b.Post(path, form);
    EXPECT_EQ(first.status, 200) << path << first.body;
    form.emplace_back("confirm", "1");
    Response done = b.Post(path, form);
    EXPECT_EQ(done.status, 302) << path << done.body;
    return b.Get(done.location);
  };

  Response index = confirmed(taro, "/create",
                             {{"mlist.Name", "lab"},
                              {"mlist.Display", "研究室"},
                              {"mlist.Description", "連絡用"},
                              {"mlist.PostSizeLimit", "20"},
                              {"mlist.PostFrom", "any"},
                              {"mlist.ReplyTo", "none"},
                              {"postersStr", ""},
                              {"membersStr", "a@x.jp 青木\nb@x.jp"}});
  EXPECT_TRUE(index.Has("メーリングリスト lab を作成しました。"));
  EXPECT_TRUE(index.Has("href=\"/members/lab\""));

  // Hanako is not an owner yet, so every page of lab answers her like a missing list.
  for (const char* page : {"/members/lab", "/config/lab", "/delete/lab"}) {
    Response r = hanako.Get(page);
    EXPECT_EQ(r.location, "/") << page;
    EXPECT_TRUE(hanako.Get("/").Has("メーリングリスト lab は存在しない、または管理権限がありません。")) << page;
  }
  Response refused = hanako.Post("/delete/lab", {});
  EXPECT_EQ(refused.location, "/");
  EXPECT_TRUE(hanako.Get(refused.location).Has("メーリングリスト lab は存在しない、または管理権限がありません。"));

  index = confirmed(taro, "/members/lab", {{"membersStr", "A@x.jp\nc@x.jp 千葉"}});
  EXPECT_TRUE(index.Has("メーリングリスト lab の会員を変更しました。"));
  EXPECT_EQ(TextArea(taro.Get("/members/lab"), "membersStr"),
            "a@x.jp" + std::string(24, ' ') + " 青木\nc@x.jp" + std::string(24, ' ') + " 千葉\n");

  index = confirmed(taro, "/config/lab",
                    {{"ownersStr", "taro@example.ac.jp, hanako@example.ac.jp"},
                     {"postersStr", "a@x.jp"},
                     {"mlist.PostFrom", "posters"},
                     {"mlist.ReplyTo", "list"},
                     {"mlist.PostSizeLimit", "10"}});
  EXPECT_TRUE(index.Has("メーリングリスト lab を設定しました。"));
  Response settings = hanako.Get("/config/lab");
  ASSERT_EQ(settings.status, 200) << "an owner now";
  // The owners are stored joined by a comma without the posted space.
  EXPECT_EQ(InputValue(settings, "ownersStr"), "taro@example.ac.jp,hanako@example.ac.jp");
  EXPECT_EQ(listtest::OptionTag(settings, "mlist-PostFrom", "posters"), "<option value=\"posters\" selected>");

  Response deleted = hanako.Post("/delete/lab", {});
  EXPECT_EQ(deleted.location, "/");
  EXPECT_TRUE(hanako.Get("/").Has("メーリングリスト lab を削除しました。"));
  // Taro's index no longer links to lab.
  EXPECT_FALSE(taro.Get("/").Has("href=\"/members/lab\""));
}

}  // namespace
