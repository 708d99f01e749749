// Member editing through HTTP: the member page (/members/NAME), its first
// post (the confirmation page) and the confirmed post, against fake backend
// commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controllers/list_fixture.h"
#include "models/change_detail.h"

namespace {

using listtest::Args;
using listtest::Form;
using listtest::ListLine;
using listtest::ListSite;
using listtest::Response;
using listtest::ShownError;
using listtest::ElementText;
using listtest::ListItems;
using listtest::TextArea;
using platform::Pairs;
using Texts = std::vector<std::string>;

// The --owner value the member page passes to mm-lists: kTaro's two session addresses joined by a
// comma, in the order the fixture signs them in.
const char* const kOwnerValue = "taro@example.ac.jp,t-yamada@example.ac.jp";

std::string Lines(int n, const std::string& prefix) {
  std::string text;
  for (int i = 0; i < n; ++i) text += prefix + std::to_string(i) + "@x.jp\n";
  return text;
}

// The same addresses as Lines, without newlines and without names, in the form PutList takes. So
// Lines(n, p) typed against a list of MemberLines(n, p) leaves every member in place.
Texts MemberLines(int n, const std::string& prefix) {
  Texts lines;
  for (int i = 0; i < n; ++i) lines.push_back(prefix + std::to_string(i) + "@x.jp");
  return lines;
}

// Each test starts from list "team" with three members: one with a name, one without, and one
// whose address starts with a capital. The capital lets tests check that typed addresses are
// matched without regard to case.
class MembersTest : public testing::Test {
 protected:
  MembersTest() { site_.PutList(ListLine("team"), {"a@x.jp\t山田 太郎", "b@x.jp", "C@x.jp\t佐藤"}); }
  // Posts the member text and answers the confirmation page.
  Response Confirm(const std::string& text) { return site_.browser.Post("/members/team", {{"membersStr", text}}); }

  // Signed in as kTaro with the default configuration, so the default member limit applies.
  ListSite site_;
};

TEST_F(MembersTest, ThePageShowsOneLinePerMemberWithTheAddressFilledTo30Characters) {
  // This address is 35 characters long, past the 30-column fill, so it gets no filling, only the
  // single blank before its name.
  const std::string address35 = "abcdefghij.klmnopqrstuvwxyz-12@x.jp";
  // Rewrites the list file set up by the constructor, so this page reads these four members
  // instead of the fixture's three.
  site_.PutList(ListLine("team"), {"a@x.jp\t山田 太郎", "b@x.jp", "ü@x.jp\t名前", address35 + "\tLong"});
  Response page = site_.browser.Get("/members/team");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(TextArea(page, "membersStr"), "a@x.jp" + std::string(24, ' ') + " 山田 太郎\n" +  //
                                              "b@x.jp" + std::string(24, ' ') +
                                              " \n" +  // no name: the line ends in a blank
                                              "ü@x.jp" + std::string(24, ' ') + " 名前\n" +  // characters, not bytes
                                              address35 + " Long\n");
  EXPECT_EQ(ElementText(page, "nmembers"), "4");
  EXPECT_TRUE(page.Has("action=\"/members/team\""));
  auto runs = site_.backend.Runs("mm-lists");
  ASSERT_EQ(runs.size(), 1u);
  // A single lookup serves the page. The fake reads only --members and the last argument, so the
  // owner filter is checked here through the arguments alone.
  EXPECT_EQ(runs[0].args, (Args{"--owner", kOwnerValue, "--members", "--check-exist", "team"}));
}

TEST_F(MembersTest, AChangeIsConfirmedThenAppliedAgainstTheMembersOfThatMoment) {
  const std::string text = "A@X.JP 別の名前\n# comment\nd@x.jp 鈴木\ne@x.jp\nd@x.jp 鈴木 一郎\n";
  Response confirm = Confirm(text);
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  EXPECT_EQ(ElementText(confirm, "nmembers"), "3");
  EXPECT_EQ(ElementText(confirm, "nmembers_new"), "4") << "every typed entry, repeats included";
  EXPECT_EQ(ElementText(confirm, "nmembers_sub"), "2");
  EXPECT_EQ(ElementText(confirm, "nmembers_unsub"), "2");
  EXPECT_EQ(ListItems(confirm, "members_sub"), (Texts{"d@x.jp (鈴木 一郎)", "e@x.jp"})) << "the later name wins";
  EXPECT_EQ(ListItems(confirm, "members_unsub"), (Texts{"b@x.jp", "C@x.jp (佐藤)"}));
  EXPECT_EQ(listtest::InputValue(confirm, "membersStr"), text);
  EXPECT_TRUE(confirm.Has("action=\"/members/team\""));
  EXPECT_TRUE(site_.Changes().empty());

  // Meanwhile someone else added e@x.jp and removed C@x.jp.
  site_.PutList(ListLine("team"), {"a@x.jp\t山田 太郎", "b@x.jp", "E@x.jp"});
  // The confirmed post resends the same text with confirm=1 and must redirect to the index, which
  // shows the success message.
  Response index = site_.PostAndFollow("/members/team", {{"membersStr", text}, {"confirm", "1"}}, "/");
  EXPECT_TRUE(index.Has("メーリングリスト team の会員を変更しました。"));
  auto runs = site_.Changes();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args, Args{"team"});
  // mm-members reads "+address\tname" lines for additions and "-address" lines for removals, in
  // two separate runs, additions first.
  EXPECT_EQ(runs[0].input, "+d@x.jp\t鈴木 一郎\n") << "subscribing first";
  EXPECT_EQ(runs[1].args, Args{"team"});
  EXPECT_EQ(runs[1].input, "-b@x.jp\n");
}

// An empty text has zero entries, so all three current members are removed. The addition run still
// takes place, with empty input.
TEST_F(MembersTest, AnEmptyTextRemovesEveryMember) {
  Response confirm = Confirm("");
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  EXPECT_EQ(ElementText(confirm, "nmembers_new"), "0");
  EXPECT_TRUE(confirm.Has("追加する会員はいません。"));
  site_.PostAndFollow("/members/team", {{"membersStr", ""}, {"confirm", "1"}}, "/");
  auto runs = site_.Changes();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].input, "") << "the subscribing run happens with nothing to add";
  EXPECT_EQ(runs[1].input, "-a@x.jp\n-b@x.jp\n-C@x.jp\n");
}

// Each text yields an empty diff. Matching ignores case and names alone do not count as a change,
// so "case and names changed" changes nothing; nor does an empty text for an empty list.
TEST_F(MembersTest, TextsThatChangeNothingAskForAnEdit) {
  // The padded text exactly as the page shows it, so parsing must treat the filling blanks as
  // separators.
  const std::string shown = TextArea(site_.browser.Get("/members/team"), "membersStr");
  site_.PutList(ListLine("empty"));
  struct Case {
    const char* what;
    std::string path, text;
  } cases[] = {
      {"the text as shown", "/members/team", shown},
      {"case and names changed", "/members/team", "A@X.JP\nb@X.jp 新しい名前\nc@x.jp 佐藤\n"},
      {"an empty text for a list without members", "/members/empty", ""},
  };
  for (const auto& c : cases) {
    auto failed = site_.PostFailing(c.path, {{"membersStr", c.text}}, c.path);
    // The error is kept in the errors cookie under membersStr and shown beside that field on the
    // redirected form.
    EXPECT_EQ(failed.errors, (Pairs{{"membersStr", "会員のリストを編集してください。"}})) << c.what;
    EXPECT_EQ(ShownError(failed.form, "membersStr"), "会員のリストを編集してください。") << c.what;
    // The form shows the posted text, even when its spelling differs from the members the backend
    // reports.
    EXPECT_EQ(TextArea(failed.form, "membersStr"), c.text) << c.what << ": the posted text, not the backend's";
  }
  EXPECT_TRUE(site_.Changes().empty());
}

TEST_F(MembersTest, RejectedAddressesLeadBackToTheSamePage) {
  auto failed =
      site_.PostFailing("/members/team", {{"membersStr", "a@x.jp\nbad\n<c@x.jp>\nd@x\ne@x.jp\nf"}}, "/members/team");
  EXPECT_EQ(failed.errors,
            (Pairs{{"membersStr", "会員に不正なメールアドレスが含まれています。(bad, <c@x.jp>, d@x,  ...)"}}));
  EXPECT_EQ(ShownError(failed.form, "membersStr"),
            "会員に不正なメールアドレスが含まれています。(bad, &lt;c@x.jp&gt;, d@x,  ...)");
  EXPECT_EQ(TextArea(failed.form, "membersStr"), "a@x.jp\nbad\n&lt;c@x.jp&gt;\nd@x\ne@x.jp\nf");
  // The count still shows the three members read from the list, not the six typed lines.
  EXPECT_EQ(ElementText(failed.form, "nmembers"), "3");
  EXPECT_TRUE(site_.Changes().empty());
}

// Default limit 300: 299 kept plus one new makes 300 and passes; 301 fails. With a limit of 2 and
// 4 current members, cutting down to 2 passes, while results of 3 and of 4 (m3 out, x in) fail,
// even though each is fewer than or equal to the current count.
TEST(MembersLimit, TheChangeCountsAgainstTheLimit) {
  struct Case {
    const char* what;
    listtest::Config config;
    int current;
    std::string text;
    // When set, the error is shown under the whole-form key ("form"), not under membersStr.
    std::string error;  // "" when the change passes
  } cases[] = {
      {"300 members, one replaced", {}, 300, Lines(299, "m") + "new@x.jp\n", ""},
      {"300 members, one more", {}, 300, Lines(300, "m") + "new@x.jp\n", "会員数が多すぎます。(最大 300)"},
      {"over the limit, down to it", {{"mlist.limit.members", "2"}}, 4, "m0@x.jp\nm1@x.jp", ""},
      {"over the limit, not down to it",
       {{"mlist.limit.members", "2"}},
       4,
       "m0@x.jp\nm1@x.jp\nm2@x.jp",
       "会員数が多すぎます。(最大 2)"},
      {"over the limit, one out and one in",
       {{"mlist.limit.members", "2"}},
       4,
       "m0@x.jp\nm1@x.jp\nm2@x.jp\nx@x.jp",
       "会員数が多すぎます。(最大 2)"},
  };
  for (const auto& c : cases) {
    // A new site for each case, because the member limit comes from that case's configuration.
    ListSite site(c.config);
    site.PutList(ListLine("team"), MemberLines(c.current, "m"));
    Response r = site.browser.Post("/members/team", {{"membersStr", c.text}});
    // A passing text goes straight to the confirmation page, with status 200 and a confirm field.
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << c.what;
      EXPECT_TRUE(r.Has("name=\"confirm\"")) << c.what;
      continue;
    }
    // A long text comes back at once, a short one through the flash.
    Response form = r.status == 302 ? site.browser.Get(r.location) : r;
    EXPECT_EQ(ShownError(form, "form"), c.error) << c.what;
    EXPECT_EQ(ShownError(form, "membersStr"), "") << c.what << ": not under membersStr";
    EXPECT_EQ(TextArea(form, "membersStr"), c.text) << c.what;
    EXPECT_TRUE(site.Changes().empty()) << c.what;
  }
}

// A fake mm-members that applies the first `adds` additions and every
// removal to the fake list file, then fails as a timed-out run would.
std::string PartlyApplying(const ListSite& site, int adds) {
  return "f='" + site.lists_dir() + "/'\"$1\"; n=0\n"
         "while IFS= read -r line; do\n"
         "  case \"$line\" in\n"
         "    +*) n=$((n + 1)); [ $n -le " + std::to_string(adds) + " ] && printf '%s\\n' \"${line#+}\" >>\"$f\";;\n"
         "    -*) awk -F '\\t' -v a=\"${line#-}\" 'NR == 1 || tolower($1) != tolower(a)' \"$f\" >\"$f.new\" &&"
         " mv \"$f.new\" \"$f\";;\n"
         "  esac\n"
         "done <\"$FAKE_STDIN\"\n"
         "echo 'timed out' >&2; exit 1\n";
}

// A run that fails may have changed the list all the same: the list is read
// again, the part that took effect is recorded, and the owner is sent back
// to the form with the typed text and what did and did not take effect.
TEST_F(MembersTest, AFailedRunReportsWhatTookEffectAndKeepsTheText) {
  // Compared with the fixture, a and b stay, C goes, and n1 to n3 are added: three additions and
  // one removal.
  const std::string text = "a@x.jp\nb@x.jp\nn1@x.jp\nn2@x.jp\nn3@x.jp\n";  // C@x.jp removed, three added
  struct Case {
    const char* what;
    std::string mm_members;
    Texts shown;  // kept errors, in order
    Texts added, removed;  // recorded
  } cases[] = {
      {"nothing done", "echo 'disk full' >&2; exit 1",
       {"会員の変更は途中で失敗しました。追加 3 件のうち 0 件、削除 1 件のうち 0 件が反映されています。",
        "反映されていない追加: n1@x.jp, n2@x.jp, n3@x.jp", "反映されていない削除: C@x.jp",
        "入力した内容はそのまま残しています。もう一度送信すると、残りだけが反映されます。"},
       {}, {}},
      {"two additions taken before a timeout", PartlyApplying(site_, 2),
       {"会員の変更は途中で失敗しました。追加 3 件のうち 2 件、削除 1 件のうち 0 件が反映されています。",
        "反映された追加: n1@x.jp, n2@x.jp", "反映されていない追加: n3@x.jp", "反映されていない削除: C@x.jp",
        "入力した内容はそのまま残しています。もう一度送信すると、残りだけが反映されます。"},
       {"n1@x.jp", "n2@x.jp"}, {}},
  };
  for (const auto& c : cases) {
    // The list is reset for each case because the partly applying fake appends to the file, and a
    // case's records are counted from this point.
    site_.PutList(ListLine("team"), {"a@x.jp\t山田 太郎", "b@x.jp", "C@x.jp\t佐藤"});
    const size_t records_before = site_.History().size();
    site_.backend.Install("mm-members", c.mm_members);
    ListSite::Failed failed =
        site_.PostFailing("/members/team", {{"membersStr", text}, {"confirm", "1"}}, "/members/team");
    Texts shown;
    // Only the kept messages and their order are compared; their keys are ignored.
    for (const auto& [key, message] : failed.errors) shown.push_back(message);
    EXPECT_EQ(shown, c.shown) << c.what;
    EXPECT_EQ(TextArea(failed.form, "membersStr"), text) << c.what << ": the typing is kept";
    auto records = site_.History();
    // A change record is written only when some part took effect, so "nothing done" adds none.
    ASSERT_EQ(records.size(), records_before + (c.added.empty() ? 0 : 1)) << c.what;
    if (!c.added.empty()) {
      models::ChangeDetail d;
      ASSERT_TRUE(models::DecodeChangeDetail(records.back().detail, &d));
      Texts added;
      for (const auto& m : d.added) added.push_back(m.Email);
      EXPECT_EQ(added, c.added) << c.what;
      EXPECT_TRUE(d.removed.empty()) << c.what;
    }
  }

  // Posting the same text again does the rest, against the list as it is.
  site_.backend.Install("mm-members", ":");
  site_.backend.ClearRuns();
  Response done = site_.browser.Post("/members/team", {{"membersStr", text}, {"confirm", "1"}});
  EXPECT_EQ(done.status, 302);
  auto runs = site_.backend.Runs("mm-members");
  ASSERT_EQ(runs.size(), 2u);
  // An entry typed without a name still gets the tab, followed by an empty name.
  EXPECT_EQ(runs[0].input, "+n3@x.jp\t\n");
  EXPECT_EQ(runs[1].input, "-C@x.jp\n");
}

TEST_F(MembersTest, ARunThatFailedAfterDoingEverythingCountsAsDone) {
  site_.backend.Install("mm-members", PartlyApplying(site_, 99));
  Response r =
      site_.browser.Post("/members/team", {{"membersStr", "a@x.jp\nb@x.jp\nC@x.jp\nnew@x.jp"}, {"confirm", "1"}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/");
  bool success = false;
  // Scans the flash pairs for a success entry with the expected text.
  for (const auto& [key, value] : site_.FlashCookie()) success |= key == "success" && value == "メーリングリスト team の会員を変更しました。";
  EXPECT_TRUE(success);
  ASSERT_EQ(site_.History().size(), 1u);
  models::ChangeDetail d;
  ASSERT_TRUE(models::DecodeChangeDetail(site_.History()[0].detail, &d));
  ASSERT_EQ(d.added.size(), 1u);
  EXPECT_EQ(d.added[0].Email, "new@x.jp");
  EXPECT_TRUE(d.removed.empty());
}

TEST_F(MembersTest, AListThatCannotBeReadGivesTheErrorPage) {
  site_.Fail("mm-members");
  // mm-members fails but mm-lists still works. Reading the list again shows nothing changed, so
  // this ends in a redirect, not the error page.
  Response r = site_.browser.Post("/members/team", {{"membersStr", "a@x.jp\nnew@x.jp"}, {"confirm", "1"}});
  EXPECT_EQ(r.status, 302) << "read again: nothing took effect";
  site_.Fail("mm-lists");
  for (const char* method : {"GET", "POST"}) {
    // A new capture for each request, so each failure-page check sees only that request's log.
    testsupport::LogCapture log;
    Response page = std::string(method) == "GET" ? site_.browser.Get("/members/team")
                                                 : site_.browser.Post("/members/team", {{"membersStr", ""}});
    EXPECT_EQ(page.status, 500) << method;
    EXPECT_TRUE(testsupport::IsFailurePage(page, log, "mm-lists failed: exit status 1: disk full",
                                           "メーリングリスト team の情報を読み出せませんでした。",
                                           testsupport::Changes::kUnchanged))
        << method;
  }
  // Neither the failed run nor the unreadable list left a change record.
  EXPECT_TRUE(site_.History().empty());
}

TEST_F(MembersTest, CancelRunsNothing) {
  // Cancel takes precedence even when confirm is also posted.
  for (const Form& form : {Form{{"membersStr", "x@x.jp"}, {"cancel", "1"}},
                           Form{{"membersStr", "x@x.jp"}, {"cancel", "1"}, {"confirm", "1"}}}) {
    Response r = site_.browser.Post("/members/team", form);
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.location, "/");
  }
  // Cancel returns before any backend command is run, including the mm-lists lookup.
  EXPECT_TRUE(site_.backend.Runs().empty()) << "not even the lookup";
}

// A text too long for the flash cookie comes back with the page itself.
TEST_F(MembersTest, ATextTooLongForTheFlashIsShownAtOnce) {
  // About 2000 lines with one invalid entry in the middle. The text is too large for the flash
  // cookie, so the form is rendered directly instead of redirecting.
  const std::string text = Lines(1000, "m") + "not-an-address\n" + Lines(999, "n");
  Response page = site_.browser.Post("/members/team", {{"membersStr", text}});
  ASSERT_EQ(page.status, 200) << "no redirect";
  EXPECT_EQ(TextArea(page, "membersStr"), text);
  EXPECT_EQ(ShownError(page, "membersStr"), "会員に不正なメールアドレスが含まれています。(not-an-address)");
  EXPECT_EQ(ElementText(page, "nmembers"), "3");
  EXPECT_TRUE(page.Has("action=\"/members/team\""));
  // Nothing is left in either cookie, so the next GET shows the members without the error.
  EXPECT_TRUE(site_.FlashCookie().empty());
  EXPECT_TRUE(site_.KeptErrors().empty()) << "shown now, not kept";
  EXPECT_TRUE(site_.Changes().empty());
  // The next visit shows the members again.
  EXPECT_EQ(ElementText(site_.browser.Get("/members/team"), "nmembers"), "3");
  EXPECT_EQ(ShownError(site_.browser.Get("/members/team"), "membersStr"), "");
}

}  // namespace
