// What helps an owner check a change before making it, through HTTP against
// fake backend commands: the error summary, going back from a confirmation
// page to its form, the explained member counts, the settings shown as
// old -> new, the counts after a member change, the owned lists among all
// lists, and the members as CSV.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/list_fixture.h"

namespace {

using listtest::Form;
using listtest::ListFields;
using listtest::ListLine;
using listtest::ListSite;
using listtest::Response;
using listtest::ElementText;
using listtest::ListItems;
using listtest::TextArea;
using Texts = std::vector<std::string>;

// The error summary's links as "href|text", in order.
Texts SummaryLinks(const Response& page) {
  // The scan runs from the summary's id to the first "</div>" after it. The href starts 9
  // characters past `<a href="`, and the text runs from the '>' after the closing quote up to
  // "</a>". For example, `<a href="#ownersStr">msg</a>` gives "#ownersStr|msg". If there is no
  // summary, the result is empty.
  Texts links;
  size_t at = page.body.find("id=\"error-summary\"");
  if (at == std::string::npos) return links;
  size_t end = page.body.find("</div>", at);
  // Once no anchor is left, find returns npos, which is never below end, so the loop stops.
  for (size_t a = page.body.find("<a href=\"", at); a < end; a = page.body.find("<a href=\"", a + 1)) {
    size_t href = a + 9;
    size_t close = page.body.find('"', href);
    size_t text = page.body.find('>', close) + 1;
    links.push_back(page.body.substr(href, close - href) + "|" + page.body.substr(text, page.body.find("</a>", text) - text));
  }
  return links;
}

// The table row of id `id`, from its id to its end.
std::string Row(const Response& page, const std::string& id) {
  // A missing id gives a marker string instead of an empty one, so a failing check prints which
  // row was absent.
  size_t at = page.body.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "<no " + id + ">";
  return page.body.substr(at, page.body.find("</tr>", at) - at);
}

TEST(ErrorSummary, ListsEveryErrorInOrderWithALinkToItsField) {
  ListSite site;
  site.PutList(ListLine("team"), {"a@x.jp"});
  // The first two fields carry bad addresses, and the remaining fields may add more errors, hence
  // the floor of 3 and the exact match against failed.errors.
  const Form bad_config{{"ownersStr", "bad, also bad"},
                        {"postersStr", "<p@x.jp>"},
                        {"mlist.PostFrom", "posters"},
                        {"mlist.ReplyTo", "none"},
                        {"mlist.PostSizeLimit", "999"}};
  auto failed = site.PostFailing("/config/team", bad_config, "/config/team");
  const Texts links = SummaryLinks(failed.form);
  ASSERT_GE(links.size(), 3u) << failed.form.body;
  EXPECT_EQ(links[0], "#ownersStr|管理者に不正なメールアドレスが含まれています。(bad, also bad)");
  // The angle brackets of the typed value come back HTML-escaped inside the link text.
  EXPECT_EQ(links[1], "#postersStr|投稿者に不正なメールアドレスが含まれています。(&lt;p@x.jp&gt;)");
  EXPECT_EQ(links.size(), failed.errors.size()) << "one link per error, also a second one of a field";
  for (size_t i = 0; i < links.size(); ++i) {
    // This strips the leading '#' and everything from '|' on. For example, "#ownersStr|…" has '|'
    // at index 10, and substr(1, 9) gives "ownersStr".
    const std::string id = links[i].substr(1, links[i].find('|') - 1);
    EXPECT_TRUE(failed.form.Has("id=\"" + id + "\"")) << "the link's target is on the page: " << id;
  }
  // The summary is focusable and autofocused, so it is reached first when the page loads.
  EXPECT_TRUE(failed.form.Has("id=\"error-summary\" tabindex=\"-1\" autofocus"));
  EXPECT_TRUE(failed.form.Has(">入力内容に " + std::to_string(links.size()) + " 件の問題があります<"));

  // The error of no field (the member limit) links to the message at the top of the form.
  ListSite small(listtest::Config{{"mlist.limit.members", "1"}});
  small.PutList(ListLine("team"), {"a@x.jp"});
  auto over = small.PostFailing("/members/team", {{"membersStr", "a@x.jp\nb@x.jp"}}, "/members/team");
  EXPECT_EQ(SummaryLinks(over.form), (Texts{"#form-error|会員数が多すぎます。(最大 1)"}));
  EXPECT_TRUE(over.form.Has("id=\"form-error\""));

  EXPECT_FALSE(site.browser.Get("/config/team").Has("error-summary")) << "no summary without errors";
}

TEST(BackToEdit, EveryConfirmationPageReturnsToItsFormWithTheTyping) {
  ListSite site;
  site.PutList(ListLine("team"), {"a@x.jp"});
  std::string long_text;  // too long for the flash cookie: the form comes back at once
  // 250 lines of addresses and names, to go past what the flash cookie can carry.
  for (int i = 0; i < 250; ++i) long_text += "member" + std::to_string(i) + "@example.ac.jp 名前\n";
  struct Case {
    const char* what;
    std::string path;
    Form form;
    std::string field, value;
    bool textarea;
  } cases[] = {
      {"members", "/members/team", {{"membersStr", "a@x.jp\nn@x.jp 新"}}, "membersStr", "a@x.jp\nn@x.jp 新", true},
      {"members, a long text", "/members/team", {{"membersStr", long_text}}, "membersStr", long_text, true},
      {"settings",
       "/config/team",
       {{"ownersStr", "taro@example.ac.jp, hanako@example.ac.jp"},
        {"postersStr", ""},
        {"mlist.PostFrom", "members"},
        {"mlist.ReplyTo", "list"},
        {"mlist.PostSizeLimit", "7"}},
       "ownersStr",
       "taro@example.ac.jp, hanako@example.ac.jp",
       false},
      {"creation",
       "/create",
       {{"mlist.Name", "new-list"},
        {"mlist.Display", "新しい"},
        {"mlist.Description", "説明"},
        {"mlist.PostSizeLimit", "5"},
        {"mlist.PostFrom", "any"},
        {"mlist.ReplyTo", "none"},
        {"postersStr", ""},
        {"membersStr", "x@x.jp X"}},
       "mlist.Display",
       "新しい",
       false},
  };
  // Each form first reaches its confirmation page, which must offer the edit button.
  for (const auto& c : cases) {
    Response confirm = site.browser.Post(c.path, c.form);
    ASSERT_EQ(confirm.status, 200) << c.what << confirm.body;
    EXPECT_TRUE(confirm.Has("name=\"edit\" value=\"1\">修正する</button>")) << c.what;

    Form edit = c.form;
    edit.emplace_back("edit", "1");
    Response r = site.browser.Post(c.path, edit);
    // Short input comes back through a redirect to the form's own path; the long text is answered
    // with the form directly.
    Response form = r.status == 302 ? site.browser.Get(r.location) : r;
    if (r.status == 302) {
      EXPECT_EQ(r.location, c.path) << c.what;
    }
    ASSERT_EQ(form.status, 200) << c.what;
    EXPECT_FALSE(form.Has("name=\"confirm\"")) << c.what << ": the form, not the confirmation";
    EXPECT_FALSE(form.Has("error-summary")) << c.what;
    // Members are typed in a textarea and the other fields are inputs; both are compared in their
    // HTML-escaped form.
    const std::string shown = c.textarea ? TextArea(form, c.field) : listtest::InputValue(form, c.field);
    EXPECT_EQ(shown, listtest::Escaped(c.value)) << c.what;
  }
  // Neither the confirmations nor the edits changed any list.
  EXPECT_TRUE(site.Changes().empty());
}

TEST(MemberConfirmation, ExplainsRepeatsCaseAndLargeRemovals) {
  ListSite site;
  site.PutList(ListLine("team"), {"Taro@x.jp", "b@x.jp", "c@x.jp", "d@x.jp"});
  Response confirm =
      site.browser.Post("/members/team", {{"membersStr", "taro@X.JP\nn@x.jp 新\nN@x.jp 新二\nn@x.jp\n"}});
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  EXPECT_EQ(ElementText(confirm, "nmembers_new"), "4");
  EXPECT_EQ(ElementText(confirm, "nmembers_sub"), "1");
  EXPECT_EQ(ElementText(confirm, "nmembers_unchanged"), "1");
  EXPECT_EQ(ElementText(confirm, "nmembers_duplicate"), "2");
  EXPECT_EQ(ListItems(confirm, "members_duplicate"), Texts{"n@x.jp"});
  EXPECT_EQ(ListItems(confirm, "members_case_only"), Texts{"taro@X.JP(登録済み: Taro@x.jp)"});
  // Three of four go: said first, before the buttons.
  const size_t warning = confirm.body.find("id=\"mass-removal\"");
  ASSERT_NE(warning, std::string::npos);
  // The mass-removal warning must come before the first h2 heading of the page.
  EXPECT_LT(warning, confirm.body.find("<h2"));
  EXPECT_TRUE(confirm.Has("現在の会員 4 人のうち <strong>3 人</strong>を削除します。"));

  // Leaving out only d removes one of four, so no warning is shown; exact addresses also give no
  // repeat or case-only sections.
  Response small = site.browser.Post("/members/team", {{"membersStr", "Taro@x.jp\nb@x.jp\nc@x.jp\n"}});
  ASSERT_EQ(small.status, 200);
  EXPECT_FALSE(small.Has("mass-removal")) << "one of four";
  EXPECT_FALSE(small.Has("members_duplicate"));
  EXPECT_FALSE(small.Has("members_case_only"));
}

TEST(MemberChange, TheSuccessMessageStaysAndTheCountsGoBesideIt) {
  ListSite site;
  site.PutList(ListLine("team"), {"a@x.jp", "b@x.jp", "c@x.jp"});
  // Posting with confirm=1 skips the confirmation page. From a, b, c to a, n, m, o adds three
  // members (n, m, o) and removes two (b, c).
  Response index =
      site.PostAndFollow("/members/team", {{"membersStr", "a@x.jp\nn@x.jp\nm@x.jp\no@x.jp"}, {"confirm", "1"}}, "/");
  EXPECT_TRUE(index.Has(">メーリングリスト team の会員を変更しました。 <span"));
  EXPECT_EQ(ElementText(index, "member-change-counts"), "(追加 3 人、削除 2 人)");
  // The counts are flashed together with the message, so a second visit shows neither.
  EXPECT_FALSE(site.browser.Get("/").Has("member-change-counts")) << "once only, like the message";
}

TEST(SettingsConfirmation, ShowsChangedSettingsAsOldToNewAndTheOthersAsUnchanged) {
  ListSite site;
  ListFields fields;
  fields.owners = "taro@example.ac.jp";
  fields.posters = "p@x.jp";
  fields.post_from = "posters";
  site.PutList(ListLine("team", fields));
  Response confirm = site.browser.Post("/config/team", {{"ownersStr", "TARO@example.ac.jp, hanako@example.ac.jp"},
                                                        {"postersStr", "P@X.JP"},
                                                        {"mlist.PostFrom", "posters"},
                                                        {"mlist.ReplyTo", "list"},
                                                        {"mlist.PostSizeLimit", "20"}});
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  const std::string owners = Row(confirm, "change-owners");
  EXPECT_NE(owners.find("class=\"changed\""), std::string::npos) << owners;
  EXPECT_NE(owners.find("<div>taro@example.ac.jp</div></td>"), std::string::npos) << owners;
  EXPECT_NE(owners.find("→ </span><div>TARO@example.ac.jp</div><div>hanako@example.ac.jp</div>"), std::string::npos)
      << owners;
  const std::string reply_to = Row(confirm, "change-replyto");
  EXPECT_NE(reply_to.find("返信先を変更しない</td>"), std::string::npos) << reply_to;
  EXPECT_NE(reply_to.find("→ </span>返信先をリストにする"), std::string::npos) << reply_to;
  for (const char* id : {"change-posters", "change-postfrom", "change-postsizelimit"}) {
    const std::string row = Row(confirm, id);
    EXPECT_EQ(row.find("class=\"changed\""), std::string::npos) << id << ": a letter's case changes no address";
    EXPECT_NE(row.find("変更なし"), std::string::npos) << id;
  }
  EXPECT_FALSE(confirm.Has("変更される項目はありません。"));

  // Every field repeats the stored values, so the page says that nothing changes.
  Response same = site.browser.Post("/config/team", {{"ownersStr", "taro@example.ac.jp"},
                                                     {"postersStr", "p@x.jp"},
                                                     {"mlist.PostFrom", "posters"},
                                                     {"mlist.ReplyTo", "none"},
                                                     {"mlist.PostSizeLimit", "20"}});
  EXPECT_TRUE(same.Has("変更される項目はありません。"));
}

TEST(AllLists, MarksTheListsTheUserOwnsAndLinksToThem) {
  ListSite site;
  // printf '%s\n' prints each list line on its own line, so mm-lists answers with both lists.
  site.backend.Install("mm-lists",
                       "printf '%s\\n' '" + ListLine("mine", {.owners = "x@y.jp,T-Yamada@Example.AC.JP"}) + "' '" +
                           ListLine("theirs", {.owners = "hanako@example.ac.jp"}) + "'");
  Response page = site.browser.Get("/list");
  ASSERT_EQ(page.status, 200) << page.body;
  const size_t mine = page.body.find("<tr class=\"owned\">");
  const size_t theirs = page.body.find("theirs");
  ASSERT_NE(mine, std::string::npos) << page.body;
  // The owned row's tag is found before the first "mine" anywhere in the page.
  EXPECT_LT(mine, page.body.find("mine"));
  // The owner address is mixed case but is matched against the signed-in user's address ignoring
  // case; only one list is owned.
  EXPECT_EQ(page.body.find("<tr class=\"owned\">", mine + 1), std::string::npos) << "one owned list";
  const size_t badge = page.body.find("<span class=\"badge\">管理中</span>");
  EXPECT_GT(badge, mine);
  EXPECT_LT(badge, theirs);
  EXPECT_EQ(page.body.find("<span class=\"badge\">", badge + 1), std::string::npos);
  EXPECT_TRUE(page.Has("href=\"/members/mine\""));
  EXPECT_TRUE(page.Has("href=\"/config/mine\""));
  EXPECT_FALSE(page.Has("href=\"/members/theirs\""));
  EXPECT_FALSE(page.Has("href=\"/config/theirs\""));
}

TEST(MembersCsv, GivesTheOwnerTheMembersAsAFile) {
  ListSite site;
  // Names follow a tab. The second member starts with '=' and its name with '@', so both get a
  // leading apostrophe in the CSV.
  site.PutList(ListLine("team"), {"a@x.jp\t山田, 太郎", "=cmd@x.jp\t@SUM(1)", "b@x.jp"});
  EXPECT_TRUE(site.browser.Get("/members/team").Has("href=\"/members/team/csv\""));

  Response csv = site.browser.Get("/members/team/csv");
  ASSERT_EQ(csv.status, 200) << csv.body;
  EXPECT_EQ(csv.headers.find("Content-Type")->second, "text/csv; charset=utf-8");
  EXPECT_EQ(csv.headers.find("Content-Disposition")->second, "attachment; filename=\"team-members.csv\"");
  EXPECT_EQ(csv.headers.find("Cache-Control")->second, "no-store");
  // A UTF-8 byte order mark, a header row, CRLF line ends, a quoted field that contains a comma,
  // and an empty name for a member that has none.
  EXPECT_EQ(csv.body,
            "\xEF\xBB\xBF"
            "メールアドレス,名前\r\n"
            "a@x.jp,\"山田, 太郎\"\r\n"
            "'=cmd@x.jp,'@SUM(1)\r\n"
            "b@x.jp,\r\n");
  auto runs = site.backend.Runs("mm-lists");
  ASSERT_FALSE(runs.empty());
  // The owner filter lists the user's addresses, lowercased and comma-joined, so that only an
  // owned list is found.
  EXPECT_EQ(runs.back().args,
            (listtest::Args{"--owner", "taro@example.ac.jp,t-yamada@example.ac.jp", "--members", "--check-exist",
                            "team"}));

  // Not the user's list (mm-lists --owner finds nothing): the overview page with the message.
  Response refused = site.browser.Get("/members/other/csv");
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(refused.location, "/");
  EXPECT_EQ(refused.headers.count("Content-Disposition"), 0u);
  EXPECT_TRUE(site.browser.Get("/").Has("メーリングリスト other は存在しない、または管理権限がありません。"));

  // Signed out: the sign-in page, no file.
  testsupport::Browser stranger(site.app.port());
  // A new Browser has no session, so the request is redirected and no member address appears in
  // the body.
  Response anonymous = stranger.Get("/members/team/csv");
  EXPECT_EQ(anonymous.status, 302);
  EXPECT_EQ(anonymous.body.find("@x.jp"), std::string::npos);
}

}  // namespace
