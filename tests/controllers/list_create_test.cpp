// List creation through HTTP: the form (/create), its first post (the
// confirmation page) and the confirmed post, against fake backend commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/list_fixture.h"

namespace {

using listtest::Args;
using listtest::Form;
using listtest::WithChanges;
using listtest::ListLine;
using listtest::ListSite;
using listtest::Response;
using listtest::ShownError;
using platform::Pairs;

// A form that passes every check, with `changes` put in place of (or beside)
// its fields; a field changed to "\x01" is left out.
Form CreateForm(const Form& changes = {}) {
  // The display name carries "<A>" so the pages' HTML escaping can be checked, and the members
  // text has a double space before the first name and a third line that repeats the first address
  // in capitals.
  const Form base{{"mlist.Name", "team"},
                  {"mlist.Display", "チーム<A>"},
                  {"mlist.Description", "研究室の連絡"},
                  {"mlist.PostSizeLimit", "20"},
                  {"mlist.PostFrom", "any"},
                  {"mlist.ReplyTo", "none"},
                  {"postersStr", ""},
                  {"membersStr", "a@x.jp  山田 太郎\nb@x.jp\nA@x.jp 再度"}};
  // Tests that need a field absent pass "\x01" for it, as TheRefilledFormShowsExactlyWhatWasPosted
  // does for the size and the reply-to policy.
  return WithChanges(base, changes);
}

std::string Lines(int n, const std::string& prefix) {
  std::string text;
  for (int i = 0; i < n; ++i) text += prefix + std::to_string(i) + "@x.jp\n";
  return text;
}

TEST(CreateForm, FirstVisitShowsTheDefaultsOrTheConfiguredOnes) {
  // Each case pairs a configuration with the size and reply-to policy the empty form should show.
  // The third case gives an unparsable size, "15x", which falls back to 20, and it leaves the
  // reply-to policy unset, so "none" is kept.
  struct Case {
    listtest::Config config;
    std::string size, reply_to;
  } cases[] = {
      {{}, "20", "none"},
      {{{"mlist.create.default_post_size_limit", "15"}, {"mlist.create.default_replyto", "list"}}, "15", "list"},
      {{{"mlist.create.default_post_size_limit", "15x"}}, "20", "none"},
  };
  for (const auto& c : cases) {
    // A fresh site for each case keeps one configuration from reaching the next case.
    ListSite site(c.config);
    Response page = site.browser.Get("/create");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(listtest::InputValue(page, "mlist.PostSizeLimit"), c.size);
    EXPECT_EQ(listtest::OptionTag(page, "mlist-PostFrom", "any"), "<option value=\"any\" selected>");
    EXPECT_EQ(listtest::OptionTag(page, "mlist-ReplyTo", c.reply_to), "<option value=\"" + c.reply_to + "\" selected>");
    EXPECT_EQ(listtest::InputValue(page, "mlist.Name"), "");
    // Showing the form runs no backend command, not even a lookup.
    EXPECT_TRUE(site.backend.Runs().empty());
  }
}

TEST(CreateDo, FirstPostConfirmsAndTheConfirmedPostCreatesTheList) {
  // Creating takes two posts. The first, without confirm, only checks the values and renders the
  // confirmation page. The second, with confirm=1, runs the commands that change things.
  ListSite site;
  Response confirm = site.browser.Post("/create", CreateForm());
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  for (const char* text : {"team", "チーム&lt;A&gt;", "研究室の連絡", "a@x.jp (山田 太郎)", "A@x.jp (再度)",
                           "name=\"confirm\" value=\"1\"", "name=\"cancel\" value=\"1\""}) {
    EXPECT_TRUE(confirm.Has(text)) << text;
  }
  // The confirmation page posts every value again.
  Form again;
  // Reads the hidden inputs back from the confirmation page, in the form's field order.
  for (const char* name : {"mlist.Name", "mlist.Display", "mlist.Description", "mlist.PostSizeLimit", "mlist.PostFrom",
                           "mlist.ReplyTo", "postersStr", "membersStr"}) {
    again.emplace_back(name, listtest::InputValue(confirm, name));
  }
  // Each value returns exactly as posted, only HTML-escaped, so the members text keeps its double
  // space and its line order.
  EXPECT_EQ(again, (Form{{"mlist.Name", "team"},
                         {"mlist.Display", "チーム&lt;A&gt;"},
                         {"mlist.Description", "研究室の連絡"},
                         {"mlist.PostSizeLimit", "20"},
                         {"mlist.PostFrom", "any"},
                         {"mlist.ReplyTo", "none"},
                         {"postersStr", ""},
                         {"membersStr", "a@x.jp  山田 太郎\nb@x.jp\nA@x.jp 再度"}}));
  EXPECT_TRUE(site.Changes().empty()) << "nothing is created before the confirmation";
  // The first post looks up the name once on the list server with --check-exist and once with
  // user-vacant-name.
  auto lookups = site.backend.Runs("mm-lists");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].args, (Args{"--check-exist", "team"}));
  ASSERT_EQ(site.backend.Runs("user-vacant-name").size(), 1u);
  EXPECT_EQ(site.backend.Runs("user-vacant-name")[0].args, Args{"team"});

  // Clearing the recorded runs means the checks below see only what the confirmed post did.
  site.backend.ClearRuns();
  // The confirmed post redirects to "/", and the index page it reaches shows the success notice.
  Response index = site.PostAndFollow("/create", CreateForm({{"confirm", "1"}}), "/");
  EXPECT_TRUE(index.Has("メーリングリスト team を作成しました。"));
  auto runs = site.Changes();
  // Exactly three changing commands run, in this order: create, then configure, then add members.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].command, "mm-create");
  EXPECT_EQ(runs[0].args, (Args{"team", "taro@example.ac.jp", "1001"})) << "the user's first address is the only owner";
  EXPECT_EQ(runs[1].command, "mm-config");
  // The arguments to mm-config are, in order: the list name, the display name unescaped, the
  // description, the owner address, the posters joined (empty here), the size, the post policy and
  // the reply-to policy.
  EXPECT_EQ(runs[1].args, (Args{"team", "チーム<A>", "研究室の連絡", "taro@example.ac.jp", "", "20", "any", "none"}));
  EXPECT_EQ(runs[2].command, "mm-members");
  EXPECT_EQ(runs[2].args, Args{"team"});
  // mm-members reads its additions from its input, one line per member made of "+", the address, a
  // tab and the name. The name is empty when none was typed.
  EXPECT_EQ(runs[2].input, "+a@x.jp\t山田 太郎\n+b@x.jp\t\n+A@x.jp\t再度\n") << "in the order typed, repeats included";
  // The name's existence is checked again on the confirmed post rather than carried over from the
  // confirmation.
  EXPECT_EQ(site.backend.Runs("mm-lists").front().args, (Args{"--check-exist", "team"})) << "checked again";
}

TEST(CreateDo, PostersAndAnEmptyMemberList) {
  ListSite site;
  site.PostAndFollow("/create",
                     CreateForm({{"mlist.PostFrom", "posters"},
                                 {"postersStr", "p@x.jp\nq@x.jp 名前"},
                                 {"membersStr", ""},
                                 {"mlist.ReplyTo", "list"},
                                 {"confirm", "1"}}),
                     "/");
  auto runs = site.Changes();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[1].args, (Args{"team", "チーム<A>", "研究室の連絡", "taro@example.ac.jp", "p@x.jp,q@x.jp", "20",
                                "posters", "list"}));
  EXPECT_EQ(runs[2].command, "mm-members");
  EXPECT_EQ(runs[2].input, "") << "run even with no members";
}

// Each case records exactly these errors, in this order, and goes back to
// the form with them.
TEST(CreateDo, ChecksRecordTheirMessagesUnderTheirKeys) {
  // Each case gives a label, the changes to the valid form, and the expected errors as ordered
  // pairs of key and message. A key may repeat when a field fails two checks, such as an empty
  // name, which is both required and invalid.
  struct Case {
    const char* what;
    // Because "\x01" drops the real field, the case with lower-case "mlist.name" shows that field
    // names are matched with their case.
    Form changes;
    Pairs errors;
  } cases[] = {
      {"four bad members",
       {{"membersStr", "bad1\n<b@x.jp>\nc@x\nd@x.jp\nbad4 名前"}},
       {{"membersStr", "会員に不正なメールアドレスが含まれています。(bad1, <b@x.jp>, c@x,  ...)"}}},
      {"a bad poster",
       {{"mlist.PostFrom", "posters"}, {"postersStr", "p@x.jp\nnot-an-address"}},
       {{"postersStr", "投稿者に不正なメールアドレスが含まれています。(not-an-address)"}}},
      {"an empty name",
       {{"mlist.Name", ""}},
       {{"mlist.Name", "メーリングリスト名は必須です。"}, {"mlist.Name", "メーリングリスト名が不正です。"}}},
      {"a long name that fails the pattern",
       {{"mlist.Name", std::string(41, '-')}},
       {{"mlist.Name", "メーリングリスト名が長すぎます。(最大 40文字)"},
        {"mlist.Name", "メーリングリスト名が不正です。"}}},
      {"a name the list server uses",
       {{"mlist.Name", "team-owner"}},
       {{"mlist.Name", "そのメーリングリスト名は使用できません。"}}},
      {"a field name in another case fills nothing",
       {{"mlist.Name", "\x01"}, {"mlist.name", "team"}},
       {{"mlist.Name", "メーリングリスト名は必須です。"}, {"mlist.Name", "メーリングリスト名が不正です。"}}},
      {"no display name, a long description",
       {{"mlist.Display", ""}, {"mlist.Description", std::string(101, 'd')}},
       {{"mlist.Display", "名称は必須です。"}, {"mlist.Description", "説明が長すぎます。(最大 100文字)"}}},
      {"a long display name, no description",
       {{"mlist.Display", std::string(101, 'd')}, {"mlist.Description", ""}},
       {{"mlist.Display", "名称が長すぎます。(最大 100文字)"}, {"mlist.Description", "説明は必須です。"}}},
      {"a tab in the display name, a line break in the description",
       {{"mlist.Display", "チーム\tA"}, {"mlist.Description", "研究室の\r\n連絡"}},
       {{"mlist.Display", "名称に使用できない文字(タブや改行など)が含まれています。"},
        {"mlist.Description", "説明に使用できない文字(タブや改行など)が含まれています。"}}},
      {"posters while anyone may post",
       {{"postersStr", "p@x.jp"}},
       {{"mlist.PostFrom", "投稿を許可するアドレスは指定できません。"}}},
      {"posting limited to no posters",
       {{"mlist.PostFrom", "posters"}},
       {{"mlist.PostFrom", "投稿を許可するアドレスが必要です。"}}},
      {"a size that is no number",
       {{"mlist.PostSizeLimit", "abc"}},
       {{"mlist.PostSizeLimit", "投稿メールサイズ制限が小さすぎます。"}}},
      {"a size above the maximum",
       {{"mlist.PostSizeLimit", "21"}},
       {{"mlist.PostSizeLimit", "投稿メールサイズ制限が大きすぎます。"}}},
      {"a post policy the form does not offer",
       {{"mlist.PostFrom", "everyone"}},
       {{"mlist.PostFrom", "投稿できる人の指定が不正です。"}}},
      {"a reply-to policy the form does not offer",
       {{"mlist.ReplyTo", "sender"}},
       {{"mlist.ReplyTo", "返信先の指定が不正です。"}}},
      {"a control character in a member's name (a tab is kept)",
       {{"membersStr", "a@x.jp 山田\t太郎\nb@x.jp 山田\x01花子"}},
       {{"membersStr", "会員の名前に使用できない文字(制御文字)が含まれています。"}}},
      {"a name the list server uses, in another case",
       {{"mlist.Name", "tennis-club-OWNER"}},
       {{"mlist.Name", "そのメーリングリスト名は使用できません。"}}},
      {"one member too many, counting a repeated address",
       {{"membersStr", "a@x.jp\nb@x.jp\nc@x.jp\nd@x.jp\ne@x.jp\na@x.jp"}},
       {{"", "会員数が多すぎます。(最大 5)"}}},
  };
  for (const auto& c : cases) {
    ListSite site(listtest::Config{{"mlist.limit.members", "5"}});
    // The failing post has to lead back to /create. Both its recorded errors and the refilled form
    // it lands on are checked.
    auto failed = site.PostFailing("/create", CreateForm(c.changes), "/create");
    EXPECT_EQ(failed.errors, c.errors) << c.what;
    // On the page, only the first error of each case is checked: it sits under that field's id and
    // is HTML-escaped.
    EXPECT_EQ(ShownError(failed.form, listtest::FieldId(c.errors[0].first)), listtest::Escaped(c.errors[0].second))
        << c.what;
    EXPECT_TRUE(site.Changes().empty()) << c.what;
  }
}

// 301 lines are more than a flash cookie holds: the form comes back at once.
TEST(CreateDo, TheDefaultLimitCountsEveryLine) {
  ListSite site;
  const std::string members = Lines(300, "m") + "m0@x.jp\n";
  // The over-limit post is answered with the form itself and status 200, not a redirect, and the
  // textarea keeps the posted text.
  Response page = site.browser.Post("/create", CreateForm({{"membersStr", members}}));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(ShownError(page, "form"), "会員数が多すぎます。(最大 300)");
  EXPECT_EQ(listtest::TextArea(page, "membersStr"), members);

  // Exactly 300 lines passes the limit and reaches the confirmation page.
  Response confirm = site.browser.Post("/create", CreateForm({{"membersStr", Lines(300, "m")}}));
  EXPECT_EQ(confirm.status, 200);
  EXPECT_EQ(ShownError(confirm, "form"), "");
  EXPECT_TRUE(confirm.Has("name=\"confirm\""));
}

TEST(CreateDo, NameChecksAgainstListsAccountsAndTheDirectory) {
  ListSite site;
  // PutList makes "team" an existing list, so the lookup refuses the name.
  site.PutList(ListLine("team"));
  EXPECT_EQ(site.PostFailing("/create", CreateForm(), "/create").errors,
            (Pairs{{"mlist.Name", "リスト名 team はすでに使用されています。"}}));

  // root is an account of every host; user-vacant-name refuses the name too.
  site.backend.Install("user-vacant-name", "exit 1");
  EXPECT_EQ(
      site.PostFailing("/create", CreateForm({{"mlist.Name", "root"}}), "/create").errors,
      (Pairs{{"mlist.Name", "リスト名 root は使用できません。"}, {"mlist.Name", "リスト名 root は使用できません。"}}));

  // An empty name still asks the list server and the directory.
  site.backend.ClearRuns();
  // Even an empty name is passed as an empty argument to both lookups, and the first error
  // recorded is that the name is required.
  auto failed = site.PostFailing("/create", CreateForm({{"mlist.Name", ""}}), "/create");
  ASSERT_EQ(site.backend.Runs("mm-lists").size(), 1u);
  EXPECT_EQ(site.backend.Runs("mm-lists")[0].args, (Args{"--check-exist", ""}));
  ASSERT_EQ(site.backend.Runs("user-vacant-name").size(), 1u);
  EXPECT_EQ(site.backend.Runs("user-vacant-name")[0].args, Args{""});
  EXPECT_EQ(failed.errors.front(),
            (std::pair<std::string, std::string>{"mlist.Name", "メーリングリスト名は必須です。"}));
  EXPECT_EQ(ShownError(failed.form, "mlist-Name"), "メーリングリスト名は必須です。");
}

// Mail local parts ignore case, so a host account's name is refused in any
// case; the list server is never asked to make such a list.
TEST(CreateDo, HostAccountNamesAreRefusedInAnyCase) {
  ListSite site;
  for (const char* name : {"ROOT", "Root", "WWW-DATA"}) {
    // confirm=1 is set, so even a confirmed post is refused before any changing command runs.
    auto failed = site.PostFailing("/create", CreateForm({{"mlist.Name", name}, {"confirm", "1"}}), "/create");
    EXPECT_EQ(failed.errors, (Pairs{{"mlist.Name", std::string("リスト名 ") + name + " は使用できません。"}})) << name;
  }
  EXPECT_TRUE(site.Changes().empty());
}

TEST(CreateDo, TheRefilledFormShowsExactlyWhatWasPosted) {
  ListSite site;
  // The size and reply-to fields are dropped, the post policy is set to members, and one member
  // line holds quotes and angle brackets while another holds a bad address.
  Response form = site.PostFailing("/create",
                                   CreateForm({{"mlist.PostSizeLimit", "\x01"},
                                               {"mlist.ReplyTo", "\x01"},
                                               {"mlist.PostFrom", "members"},
                                               {"membersStr", "a@x.jp  \"山田\" <太郎>\nbad"}}),
                                   "/create")
                      .form;
  ASSERT_EQ(form.status, 200);
  EXPECT_EQ(listtest::InputValue(form, "mlist.Name"), "team");
  EXPECT_EQ(listtest::InputValue(form, "mlist.Display"), "チーム&lt;A&gt;");
  EXPECT_EQ(listtest::InputValue(form, "mlist.PostSizeLimit"), "") << "no default added";
  // When no reply-to policy was posted, no option is selected.
  EXPECT_EQ(listtest::OptionTag(form, "mlist-ReplyTo", "none"), "<option value=\"none\" >");
  EXPECT_EQ(listtest::OptionTag(form, "mlist-ReplyTo", "list"), "<option value=\"list\" >");
  EXPECT_EQ(listtest::OptionTag(form, "mlist-PostFrom", "members"), "<option value=\"members\" selected>");
  // The textarea shows the text verbatim, only escaped.
  EXPECT_EQ(listtest::TextArea(form, "membersStr"), "a@x.jp  &quot;山田&quot; &lt;太郎&gt;\nbad");
  EXPECT_EQ(ShownError(form, "membersStr"), "会員に不正なメールアドレスが含まれています。(bad)");
  // A missing size is reported as too small, just as "abc" is.
  EXPECT_EQ(ShownError(form, "mlist-PostSizeLimit"), "投稿メールサイズ制限が小さすぎます。");
  // Shown once: the next visit starts afresh with the defaults.
  Response again = site.browser.Get("/create");
  // Once a visit has shown the kept values and errors, the next visit to /create shows the
  // configured defaults again.
  EXPECT_EQ(listtest::InputValue(again, "mlist.PostSizeLimit"), "20");
  EXPECT_EQ(ShownError(again, "membersStr"), "");
}

TEST(CreateDo, CancelRunsNothing) {
  // Cancel wins even alongside confirm. It redirects to "/" and runs no command, not even a
  // lookup.
  for (const Form& extra : {Form{{"cancel", "1"}}, Form{{"cancel", "1"}, {"confirm", "1"}}}) {
    ListSite site;
    Response r = site.browser.Post("/create", CreateForm(extra));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.location, "/");
    EXPECT_TRUE(site.backend.Runs().empty());
  }
  ListSite site;
  // A cancel field with an empty value is treated as absent, so the post goes on to the
  // confirmation page.
  Response r = site.browser.Post("/create", CreateForm({{"cancel", ""}}));
  EXPECT_EQ(r.status, 200) << "an empty cancel does not count";
}

TEST(CreateDo, ABackendFailureGivesTheErrorPageAndStopsThere) {
  // Each case names the command made to fail, the changing commands expected to have run, the
  // notice the page must show, and whether the list may already have been changed.
  struct Case {
    const char* failing;
    std::vector<std::string> run;  // the changing commands that ran
    const char* notice;
    testsupport::Changes changes;
  } cases[] = {
      {"mm-lists", {}, "リスト名 team がすでに使われているかどうかを確かめられませんでした。",
       testsupport::Changes::kUnchanged},
      {"mm-create", {"mm-create"}, "メーリングリスト team を作成できませんでした。", testsupport::Changes::kMaybe},
      {"mm-config", {"mm-create", "mm-config"}, "メーリングリスト team は作成されましたが、設定を反映できませんでした。",
       testsupport::Changes::kMaybe},
      {"mm-members", {"mm-create", "mm-config", "mm-members"},
       "メーリングリスト team は作成されましたが、会員を登録できませんでした。", testsupport::Changes::kMaybe},
  };
  for (const auto& c : cases) {
    ListSite site;
    site.Fail(c.failing);
    testsupport::LogCapture log;
    Response r = site.browser.Post("/create", CreateForm({{"confirm", "1"}}));
    EXPECT_EQ(r.status, 500) << c.failing;
    // The page is checked against the logged line "<command> failed: exit status 1: disk full",
    // the notice and the change state.
    EXPECT_TRUE(testsupport::IsFailurePage(r, log, std::string(c.failing) + " failed: exit status 1: disk full",
                                           c.notice, c.changes))
        << c.failing;
    std::vector<std::string> ran;
    for (const auto& run : site.Changes()) ran.push_back(run.command);
    // Processing stops at the failing command. When mm-config fails, mm-create and mm-config have
    // run but mm-members has not. When mm-lists fails, no changing command has run, so nothing has
    // changed.
    EXPECT_EQ(ran, c.run) << c.failing;
  }
}

TEST(CreateDo, AConfirmedNameThatBecameAListMeanwhileGoesBackToTheForm) {
  ListSite site;
  ASSERT_EQ(site.browser.Post("/create", CreateForm()).status, 200);
  // The list appears between the confirmation and the confirmed post, and the repeated check on
  // the confirmed post catches it.
  site.PutList(ListLine("team"));
  auto failed = site.PostFailing("/create", CreateForm({{"confirm", "1"}}), "/create");
  EXPECT_EQ(failed.errors, (Pairs{{"mlist.Name", "リスト名 team はすでに使用されています。"}}));
  // The form it returns to still holds the posted name.
  EXPECT_EQ(listtest::InputValue(failed.form, "mlist.Name"), "team");
  EXPECT_TRUE(site.Changes().empty());
}

// A failed post whose values do not fit into the flash cookie answers with
// the form itself, so that nothing typed is lost.
TEST(CreateDo, ValuesTooLargeForTheFlashAreShownAtOnce) {
  ListSite site;
  // The text has 2000 good lines with one bad line among them, which is far over the member limit
  // and too large for the flash cookie.
  const std::string members = Lines(1000, "m") + "bad address\n" + Lines(999, "n");
  Response page = site.browser.Post("/create", CreateForm({{"membersStr", members}}));
  ASSERT_EQ(page.status, 200) << "no redirect";
  EXPECT_EQ(listtest::TextArea(page, "membersStr"), members);
  EXPECT_EQ(listtest::InputValue(page, "mlist.Name"), "team");
  EXPECT_EQ(listtest::InputValue(page, "mlist.Display"), "チーム&lt;A&gt;");
  // The bad line is reported by its first word alone, so "bad address" shows as "(bad)".
  EXPECT_EQ(ShownError(page, "membersStr"), "会員に不正なメールアドレスが含まれています。(bad)");
  // Both errors appear in the same response: the bad address under its field and the member count
  // under the form.
  EXPECT_EQ(ShownError(page, "form"), "会員数が多すぎます。(最大 300)");
  EXPECT_TRUE(page.Has("action=\"/create\""));
  // The flash cookie and the stored errors stay empty because everything is shown in this
  // response.
  EXPECT_TRUE(site.FlashCookie().empty());
  EXPECT_TRUE(site.KeptErrors().empty()) << "shown now, not kept";
  EXPECT_TRUE(site.Changes().empty());
}

}  // namespace
