// The change history through HTTP: what each change through the site leaves
// in the store, who may read which history, and the undo of a member
// change, which only prepares the reverse change for confirmation.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "controllers/list_fixture.h"
#include "models/change_detail.h"
#include "platform/state_store.h"
#include "support/temp_dir.h"

namespace {

using listtest::Form;
using listtest::ListLine;
using listtest::ListSite;
using listtest::Response;
using testsupport::Browser;

using testsupport::ScopedChdir;

// A second user, uid 1002, whose one address is not among team's owners. She owns a list only
// where a test puts her address in its owners.
const testsupport::TestUser kHanako{"hanako", "1002", {"hanako@example.ac.jp"}};
// A user, uid 1003, who owns nothing. He is an administrator only while a test's working directory
// holds an etc/ml-admin.list naming 1003.
const testsupport::TestUser kJiro{"jiro", "1003", {"jiro@example.ac.jp"}};
// The flash text for a list that is missing or not the user's. An undo of a record the owner's
// view hides must show exactly this, so it cannot be told apart from a foreign list.
const std::string kNotYours = "メーリングリスト team は存在しない、または管理権限がありません。";

class HistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    site_.CheckOwners();
    site_.PutList(ListLine("team"), {"a@x.jp\tA", "b@x.jp\tB"});
  }

  // Every record in the store, newest first: records[0] and front() are the latest change and
  // back() is the oldest. The later tests index the result this way.
  std::vector<platform::ChangeRecord> Records() const {
    std::vector<platform::ChangeRecord> records;
    // EXPECT rather than ASSERT, because an ASSERT cannot return a value from this function. A
    // failed read marks the test failed and yields an empty vector.
    EXPECT_TRUE(site_.app.store().ListChanges({}, 0, 1000, &records).ok());
    return records;
  }

  // Decodes the record's detail string. On failure the test fails with the raw string printed, and
  // the caller gets a default-constructed detail.
  static models::ChangeDetail Detail(const platform::ChangeRecord& r) {
    models::ChangeDetail d;
    EXPECT_TRUE(models::DecodeChangeDetail(r.detail, &d)) << r.detail;
    return d;
  }

  // A browser signed in as `user`.
  std::unique_ptr<Browser> As(const testsupport::TestUser& user) const {
    // Each Browser keeps its own cookies. Signing in another user this way leaves site_.browser's
    // session untouched.
    auto b = std::make_unique<Browser>(site_.app.port());
    testsupport::SignInAs(*b, site_.app, user);
    return b;
  }

  ListSite site_;
};

// Each member becomes "email/name", in the detail's order, so a whole side of a change compares in
// one EXPECT_EQ and a mismatch prints readably.
std::vector<std::string> Emails(const std::vector<models::MMember>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.Email + "/" + m.Name);
  return out;
}

TEST_F(HistoryTest, AMemberChangeLeavesOneRecordWithWhoWhenWhereAndWhat) {
  const int64_t before = std::time(nullptr);
  // Without confirm, the post only renders the confirmation page with status 200.
  Response r = site_.browser.Post("/members/team", {{"membersStr", "a@x.jp A\nc@x.jp 新しい人\n"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(Records().empty()) << "the confirmation page changes nothing and records nothing";

  // The same form with confirm applies the change. PostAndFollow expects a redirect to "/" and
  // follows it.
  site_.PostAndFollow("/members/team", {{"membersStr", "a@x.jp A\nc@x.jp 新しい人\n"}, {"confirm", "1"}}, "/");
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  const auto& rec = records[0];
  EXPECT_EQ(rec.uid, "1001");
  // The test server is reached on loopback, so the client address recorded is 127.0.0.1.
  EXPECT_EQ(rec.address, "127.0.0.1");
  EXPECT_EQ(rec.kind, "members");
  EXPECT_EQ(rec.list, "team");
  EXPECT_GE(rec.at, before);
  EXPECT_LE(rec.at, std::time(nullptr));
  auto d = Detail(rec);
  // The form kept a, dropped b and brought in c with its name, so the record holds one addition
  // and one removal.
  EXPECT_EQ(Emails(d.added), (std::vector<std::string>{"c@x.jp/新しい人"}));
  // The form never mentions b. "B" can only come from the list as it stood before the change.
  EXPECT_EQ(Emails(d.removed), (std::vector<std::string>{"b@x.jp/B"})) << "removed with the name the list had";

  // A change the backend refused is no history.
  site_.Fail("mm-members");
  r = site_.browser.Post("/members/team", {{"membersStr", "z@x.jp\n"}, {"confirm", "1"}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/members/team") << "back to the form: nothing took effect";
  EXPECT_EQ(Records().size(), 1u);
}

// Every kind of change through the site leaves its record.
TEST_F(HistoryTest, CreationSettingsDeletionAndForwardingAreRecorded) {
  site_.PostAndFollow("/create",
                      {{"mlist.Name", "newlist"}, {"mlist.Display", "新しいリスト"}, {"mlist.Description", "説明"},
                       {"mlist.PostSizeLimit", "10"}, {"mlist.PostFrom", "any"}, {"mlist.ReplyTo", "none"},
                       {"membersStr", "m@x.jp M\n"}, {"postersStr", ""}, {"confirm", "1"}},
                      "/");
  site_.PostAndFollow("/config/team",
                      {{"ownersStr", "taro@example.ac.jp,hanako@example.ac.jp"}, {"postersStr", ""},
                       {"mlist.PostSizeLimit", "5"}, {"mlist.PostFrom", "any"}, {"mlist.ReplyTo", "none"},
                       {"confirm", "1"}},
                      "/");
  site_.PostAndFollow("/delete/team", {}, "/");
  site_.backend.Install("ssh-command-local", "[ \"$2\" = 'load .forward' ] && echo 'old@x.jp'; exit 0");
  Response r = site_.browser.Post("/forward", {{"addressesStr", "new@x.jp"}, {"confirm", "1"}});
  EXPECT_EQ(r.status, 302);

  auto records = Records();
  // Newest first, so wants lists the forwarding change first and the creation last.
  ASSERT_EQ(records.size(), 4u);
  // A deletion's settings keep their before values with empty afters; a creation has empty
  // befores. A config record names only the keys that changed, here the owners and
  // post_size_limit, with the new owners joined by ", ".
  struct Want {
    const char* kind;
    const char* list;
    std::vector<std::string> settings;  // key: before -> after
    std::vector<std::string> added;
  } wants[] = {
      {"forward", "", {"addresses: old@x.jp -> new@x.jp"}, {}},
      {"delete",
       "team",
       {"display: チームA -> ", "description: 研究室の連絡 -> ", "owners: taro@example.ac.jp -> ",
        "post_from: any -> ", "reply_to: none -> ", "post_size_limit: 20 -> "},
       {}},
      {"config", "team", {"owners: taro@example.ac.jp -> taro@example.ac.jp, hanako@example.ac.jp", "post_size_limit: 20 -> 5"}, {}},
      {"create",
       "newlist",
       {"display:  -> 新しいリスト", "description:  -> 説明", "owners:  -> taro@example.ac.jp", "post_from:  -> any",
        "reply_to:  -> none", "post_size_limit:  -> 10"},
       {"m@x.jp/M"}},
  };
  // The ASSERT on the size guarantees that records and wants both have four entries here.
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].kind, wants[i].kind);
    EXPECT_EQ(records[i].list, wants[i].list);
    EXPECT_EQ(records[i].uid, "1001");
    auto d = Detail(records[i]);
    std::vector<std::string> settings;
    for (const auto& s : d.settings) settings.push_back(s.key + ": " + s.before + " -> " + s.after);
    EXPECT_EQ(settings, wants[i].settings) << wants[i].kind;
    EXPECT_EQ(Emails(d.added), wants[i].added) << wants[i].kind;
  }
}

TEST_F(HistoryTest, OwnersUsersAndAdministratorsSeeWhatIsTheirs) {
  // The administrators' file is found relative to the working directory. ScopedChdir moves there
  // for the rest of this test, making jiro (1003) an administrator.
  testsupport::TempDir cwd;
  cwd.Write("etc/ml-admin.list", "1003\n");
  ScopedChdir chdir(cwd.path());
  site_.PostAndFollow("/members/team", {{"membersStr", "a@x.jp\nb@x.jp\nowner-added@x.jp\n"}, {"confirm", "1"}}, "/");
  // From now on the forwarding command succeeds and prints nothing, so hanako's forwarding change
  // below has no earlier addresses.
  site_.backend.Install("ssh-command-local", "exit 0");
  auto hanako_ptr = As(kHanako);
  Browser& hanako = *hanako_ptr;
  // Hanako's own forwarding change. It is recorded under her uid and belongs to no list.
  hanako.Post("/forward", {{"addressesStr", "h-fwd@x.jp"}, {"confirm", "1"}});
  auto jiro_ptr = As(kJiro);
  Browser& jiro = *jiro_ptr;

  struct Case {
    const char* who;
    Browser* browser;
    const char* path;
    int status;
    // A status of 302 means a refusal. The loop then checks the redirect home, the error message,
    // and that the refusal page leaks none of the list's history.
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"the owner, the list's history", &site_.browser, "/history/team", 200, {"owner-added@x.jp", "action=\"/undo/team/"}, {"h-fwd@x.jp"}},
      {"another user, the list's history", &hanako, "/history/team", 302, {}, {}},
      {"a user, their forwarding", &hanako, "/forward/history", 200, {"h-fwd@x.jp"}, {"owner-added@x.jp"}},
      {"another user's forwarding is not theirs", &site_.browser, "/forward/history", 200, {"変更履歴はありません。"}, {"h-fwd@x.jp"}},
      {"a user, everything", &hanako, "/history", 302, {}, {}},
      {"an administrator, everything", &jiro, "/history", 200, {"owner-added@x.jp", "h-fwd@x.jp", "127.0.0.1"}, {"/undo/"}},
      {"an administrator, any list", &jiro, "/history/team", 200, {"owner-added@x.jp"}, {"/undo/"}},
      {"an administrator finds everything from all lists", &jiro, "/list", 200, {"href=\"/history\""}, {}},
      {"a user does not", &hanako, "/list", 200, {}, {"href=\"/history\""}},
      {"the owner, from the members page", &site_.browser, "/members/team", 200, {"href=\"/history/team\""}, {}},
  };
  for (auto& c : cases) {
    Response page = c.browser->Get(c.path);
    EXPECT_EQ(page.status, c.status) << c.who << "\n" << page.body;
    if (c.status == 302) {
      EXPECT_EQ(page.location, "/") << c.who;
      Response index = c.browser->Get("/");
      EXPECT_TRUE(index.Has("message--error")) << c.who;
      EXPECT_FALSE(index.Has("owner-added@x.jp")) << c.who;
    }
    // Each text in shown must appear on the page, and each text in hidden must not.
    for (const auto& text : c.shown) EXPECT_TRUE(page.Has(text)) << c.who << ": " << text;
    for (const auto& text : c.hidden) EXPECT_FALSE(page.Has(text)) << c.who << ": " << text;
  }
  // An undo is an owner's only.
  const std::string id = std::to_string(Records().back().id);
  Response r = hanako.Post("/undo/team/" + id, {});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/");
}

// The owners of a list made anew under an old name see nothing of the old
// list's history, and cannot undo it; an administrator still sees it.
TEST_F(HistoryTest, AListMadeAgainStartsAFreshHistoryForItsOwners) {
  // Recorded while the list is the first team.
  site_.PostAndFollow("/members/team", {{"membersStr", "a@x.jp\nold-member@x.jp\n"}, {"confirm", "1"}}, "/");
  // The only record so far, so front() is this member change.
  const std::string old_id = std::to_string(Records().front().id);
  // Records a deletion of team.
  site_.PostAndFollow("/delete/team", {}, "/");
  // PutList creates team in the fake backend without recording a creation. The deletion stays the
  // latest event for the name, and the owners' view starts after it.
  site_.PutList(ListLine("team"), {"a@x.jp\tA"});  // made again elsewhere

  Response page = site_.browser.Get("/history/team");
  ASSERT_EQ(page.status, 200);
  EXPECT_FALSE(page.Has("old-member@x.jp"));
  EXPECT_TRUE(page.Has("変更履歴はありません。"));
  // The undo of a record the page hides is answered as for a list that is not the user's.
  Response r = site_.browser.Post("/undo/team/" + old_id, {});
  EXPECT_EQ(r.location, "/");
  EXPECT_TRUE(site_.browser.Get("/").Has(kNotYours));

  testsupport::TempDir cwd;
  // Makes site_.browser's own user (uid 1001) an administrator for the rest of the test.
  cwd.Write("etc/ml-admin.list", "1001\n");
  ScopedChdir chdir(cwd.path());
  EXPECT_TRUE(site_.browser.Get("/history/team").Has("old-member@x.jp")) << "an administrator sees every record";
}

// A list deleted elsewhere (no record of it here) and made again through the
// site: its new owners see its history from that creation on, not the old
// owners' records, and cannot undo those; an administrator still sees them.
TEST_F(HistoryTest, AListDeletedElsewhereAndCreatedAgainHereStartsAtTheCreation) {
  // The old list, hanako's, and a change of hers.
  site_.PutList(ListLine("team", {.owners = "hanako@example.ac.jp"}), {"a@x.jp\tA"});
  auto hanako_ptr = As(kHanako);
  Browser& hanako = *hanako_ptr;
  // Hanako is an owner of this first team, so her confirmed change is accepted and recorded under
  // uid 1002.
  Response r = hanako.Post("/members/team", {{"membersStr", "a@x.jp A\nold-member@x.jp 旧会員\n"}, {"confirm", "1"}});
  ASSERT_EQ(r.status, 302) << r.body;
  const std::string old_id = std::to_string(Records().front().id);

  // The list server's own tools delete it; then taro creates it here.
  site_.backend.Install("mm-lists", "exit 0");
  site_.PostAndFollow("/create",
                      {{"mlist.Name", "team"}, {"mlist.Display", "新チーム"}, {"mlist.Description", "説明"},
                       {"mlist.PostSizeLimit", "10"}, {"mlist.PostFrom", "any"}, {"mlist.ReplyTo", "none"},
                       {"membersStr", "first@x.jp\n"}, {"postersStr", ""}, {"confirm", "1"}},
                      "/");
  // The creation is the newest record, so the owners' view of team starts with it and includes it.
  ASSERT_EQ(Records().front().kind, "create");
  const std::string create_id = std::to_string(Records().front().id);
  site_.CheckOwners();
  // Puts the new team in the fake backend as the creation left it, with the new display name and
  // the one member.
  site_.PutList(ListLine("team", {.display = "新チーム"}), {"first@x.jp"});
  site_.PostAndFollow("/members/team", {{"membersStr", "first@x.jp\nsecond@x.jp\n"}, {"confirm", "1"}}, "/");
  const std::string new_id = std::to_string(Records().front().id);

  Response page = site_.browser.Get("/history/team");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(page.Has("first@x.jp")) << "the creation is the first record shown";
  EXPECT_TRUE(page.Has("action=\"/undo/team/" + new_id + "\"")) << page.body;
  EXPECT_FALSE(page.Has("old-member@x.jp"));
  EXPECT_FALSE(page.Has("<dd class=\"history-uid\">1002</dd>")) << "nor who changed the old list";
  EXPECT_FALSE(page.Has("/undo/team/" + old_id + "\""));
  // A creation record offers no undo form; only member changes can be undone.
  EXPECT_FALSE(page.Has("/undo/team/" + create_id + "\""));

  // Undoing the old change gets what a non-owner gets, and changes nothing.
  site_.backend.ClearRuns();
  r = site_.browser.Post("/undo/team/" + old_id, {});
  // Hanako no longer owns team, and taro never saw this record, so both get the not-yours answer.
  Response other = hanako.Post("/undo/team/" + old_id, {});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/");
  EXPECT_EQ(other.location, "/");
  EXPECT_TRUE(site_.browser.Get("/").Has(kNotYours));
  EXPECT_TRUE(hanako.Get("/").Has(kNotYours));
  EXPECT_TRUE(site_.Changes().empty());

  testsupport::TempDir cwd;
  cwd.Write("etc/ml-admin.list", "1001\n");
  ScopedChdir chdir(cwd.path());
  page = site_.browser.Get("/history/team");
  EXPECT_TRUE(page.Has("old-member@x.jp")) << "an administrator sees every record";
  EXPECT_TRUE(page.Has("<dd class=\"history-uid\">1002</dd>"));
  // The administrator sees the old record, but the undo offer still follows the owners' view.
  EXPECT_FALSE(page.Has("/undo/team/" + old_id + "\"")) << "but undoes only what the owners see";
  EXPECT_TRUE(page.Has("/undo/team/" + new_id + "\""));
  EXPECT_EQ(site_.browser.Post("/undo/team/" + old_id, {}).location, "/");
  EXPECT_TRUE(site_.Changes().empty());
}

// Which record an owner's view of a list starts at, by what the site
// recorded of the name: the later of its latest deletion and (including)
// its latest creation.
TEST_F(HistoryTest, TheOwnersViewStartsAtTheLaterOfTheLastCreationAndDeletion) {
  struct Case {
    const char* what;
    // Each case gets its own list, case1, case2 and so on, so the records of different cases never
    // mix.
    std::vector<std::pair<const char*, const char*>> records;  // kind, member added; oldest first
    std::vector<std::string> shown, hidden;
  } cases[] = {
      {"never created or deleted here", {{"members", "m1@x.jp"}}, {"m1@x.jp"}, {}},
      {"deleted here, made elsewhere", {{"members", "m1@x.jp"}, {"delete", "d1@x.jp"}, {"members", "m2@x.jp"}},
       {"m2@x.jp"}, {"m1@x.jp", "d1@x.jp"}},
      {"created here after the deletion",
       {{"members", "m1@x.jp"}, {"delete", "d1@x.jp"}, {"create", "c1@x.jp"}, {"members", "m2@x.jp"}},
       {"c1@x.jp", "m2@x.jp"}, {"m1@x.jp", "d1@x.jp"}},
      {"created here, deleted elsewhere, created here again",
       {{"create", "c1@x.jp"}, {"members", "m1@x.jp"}, {"create", "c2@x.jp"}, {"members", "m2@x.jp"}},
       {"c2@x.jp", "m2@x.jp"}, {"c1@x.jp", "m1@x.jp"}},
      {"created here, deleted here, made elsewhere",
       {{"create", "c1@x.jp"}, {"members", "m1@x.jp"}, {"delete", "d1@x.jp"}, {"members", "m2@x.jp"}},
       {"m2@x.jp"}, {"c1@x.jp", "m1@x.jp", "d1@x.jp"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string list = "case" + std::to_string(++n);
    site_.PutList(ListLine(list), {"a@x.jp"});
    for (const auto& [kind, member] : c.records) {
      platform::ChangeRecord rec;
      // All these records may share one second, so the cases rest on the order in which they are
      // stored, not on at.
      rec.at = std::time(nullptr);
      rec.uid = "1002";
      rec.address = "192.0.2.7";
      rec.kind = kind;
      rec.list = list;
      // The one member goes into the detail's first member list with an empty name, so it appears
      // on the page as an address.
      rec.detail = models::EncodeChangeDetail(models::ChangeDetail{{{member, ""}}, {}, {}});
      ASSERT_TRUE(site_.app.store().RecordChange(rec, 0, nullptr).ok());
    }
    Response page = site_.browser.Get("/history/" + list);
    ASSERT_EQ(page.status, 200) << c.what;
    for (const auto& text : c.shown) EXPECT_TRUE(page.Has(text)) << c.what << ": " << text;
    for (const auto& text : c.hidden) EXPECT_FALSE(page.Has(text)) << c.what << ": " << text;
  }
}

TEST_F(HistoryTest, UndoShowsTheReverseOnTheConfirmationPageAndChangesNothingUntilConfirmed) {
  site_.PutList(ListLine("team"), {"a@x.jp\tA", "b@x.jp\tB", "c@x.jp\tC"});
  // The recorded change removed b and c and added d and e. Undone against the old list, it would
  // re-add b and c and remove d and e.
  site_.PostAndFollow("/members/team", {{"membersStr", "a@x.jp A\nd@x.jp D\ne@x.jp E\n"}, {"confirm", "1"}}, "/");
  const int64_t id = Records().front().id;
  // Meanwhile the list changed: c came back and e left.
  site_.PutList(ListLine("team"), {"a@x.jp\tA", "C@x.jp\tC", "d@x.jp\tD"});
  site_.backend.ClearRuns();

  // A confirm smuggled into the undo changes nothing either.
  Response page = site_.browser.Post("/undo/team/" + std::to_string(id) + "?confirm=1", {{"confirm", "1"}});
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(page.Has("会員の変更の確認"));
  EXPECT_TRUE(site_.Changes().empty()) << "nothing runs before the owner confirms";
  EXPECT_EQ(Records().size(), 1u);
  // Against the members now: b is added again with its name, d removed; c
  // is back already and e is gone already.
  const std::string sub = page.body.substr(page.body.find("id=\"members_sub\""));
  const std::string unsub = page.body.substr(page.body.find("id=\"members_unsub\""));
  EXPECT_NE(sub.find("<li>b@x.jp (B)</li>"), std::string::npos) << page.body;
  EXPECT_EQ(sub.substr(0, sub.find("</ul>")).find("c@x.jp"), std::string::npos);
  EXPECT_NE(unsub.find("<li>d@x.jp (D)</li>"), std::string::npos) << page.body;
  EXPECT_EQ(unsub.substr(0, unsub.find("</ul>")).find("e@x.jp"), std::string::npos);

  // The confirmation page's own form, posted as it stands, applies it.
  const std::string marker = "name=\"membersStr\" value=\"";
  const size_t at = page.body.find(marker) + marker.size();
  std::string text = page.body.substr(at, page.body.find('"', at) - at);
  for (size_t p; (p = text.find("&#10;")) != std::string::npos;) text.replace(p, 5, "\n");
  for (size_t p; (p = text.find("&#x0A;")) != std::string::npos;) text.replace(p, 6, "\n");
  site_.PostAndFollow("/members/team", {{"membersStr", text}, {"confirm", "1"}}, "/");
  auto runs = site_.backend.Runs("mm-members");
  ASSERT_EQ(runs.size(), 2u);
  // The addition carries the name B taken from the record. Additions and removals run as separate
  // mm-members calls, here the addition first.
  EXPECT_EQ(runs[0].input, "+b@x.jp\tB\n");
  EXPECT_EQ(runs[1].input, "-d@x.jp\n");
  EXPECT_EQ(Records().size(), 2u) << "the undo is a change of its own";

  // The third path is filled in after the settings change below, because that record's id exists
  // only then.
  struct Refused {
    const char* what;
    std::string path;
  } refused[] = {
      {"no such record", "/undo/team/99999"},
      {"not a number", "/undo/team/x"},
      {"a record of another kind", ""},
  };
  site_.PostAndFollow("/config/team",
                      {{"ownersStr", "taro@example.ac.jp"}, {"postersStr", ""}, {"mlist.PostSizeLimit", "5"},
                       {"mlist.PostFrom", "any"}, {"mlist.ReplyTo", "none"}, {"confirm", "1"}},
                      "/");
  // The settings change is now the newest record. An undo of a record of that kind must be refused
  // like a missing id.
  refused[2].path = "/undo/team/" + std::to_string(Records().front().id);
  for (const auto& c : refused) {
    Response r = site_.browser.Post(c.path, {});
    EXPECT_EQ(r.status, 302) << c.what;
    // Refusals go back to the list's history page rather than home, with the message checked on
    // the next line.
    EXPECT_EQ(r.location, "/history/team") << c.what;
    EXPECT_TRUE(site_.browser.Get(r.location).Has("元に戻せる会員の変更が見つかりません。")) << c.what;
  }
}

}  // namespace

namespace {

// The part of `page` from `from` to the next `to` (both found after `at`).
std::string Between(const std::string& page, size_t at, const std::string& from, const std::string& to) {
  // Returns an empty string when `from` does not occur. If `to` does not occur, find gives npos
  // and substr takes the rest of the page.
  size_t begin = page.find(from, at);
  if (begin == std::string::npos) return "";
  return page.substr(begin, page.find(to, begin) - begin);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching again from at + 1 counts overlapping matches too; "<li>" cannot overlap itself.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A change of hundreds of members shows its counts and the first five
// names of each side; the others wait behind a disclosure. A small change
// shows all its names and no disclosure.
TEST_F(HistoryTest, ALargeChangeShowsCountsTheFirstNamesAndTheRestBehindADisclosure) {
  struct Case {
    size_t added, removed;
  } cases[] = {{300, 7}, {2, 0}, {5, 6}};
  std::vector<int64_t> ids;
  for (const auto& c : cases) {
    models::ChangeDetail detail;
    for (size_t i = 0; i < c.added; ++i) detail.added.push_back({"new" + std::to_string(i) + "@x.jp", "名前" + std::to_string(i)});
    // Removed members get empty names, so their items are just addresses.
    for (size_t i = 0; i < c.removed; ++i) detail.removed.push_back({"old" + std::to_string(i) + "@x.jp", ""});
    platform::ChangeRecord rec;
    rec.at = std::time(nullptr);
    rec.uid = "1001";
    rec.address = "192.0.2.7";
    rec.kind = "members";
    rec.list = "team";
    rec.detail = models::EncodeChangeDetail(detail);
    int64_t id = 0;
    // The store returns the new record's id, which locates this change's section on the page.
    ASSERT_TRUE(site_.app.store().RecordChange(rec, 0, &id).ok());
    ids.push_back(id);
  }
  Response page = site_.browser.Get("/history/team");
  ASSERT_EQ(page.status, 200) << page.body;
  for (size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    // Each change is rendered as a section with id change-ID.
    const size_t entry = page.body.find("id=\"change-" + std::to_string(ids[k]) + "\"");
    ASSERT_NE(entry, std::string::npos) << k;
    const std::string section = Between(page.body, entry, "id=\"change-", "</section>");
    for (const auto& [n, mark, prefix, heading, more] :
         {std::tuple{c.added, "added", "new", "追加された会員(", "ほかに追加された "},
          std::tuple{c.removed, "removed", "old", "削除された会員(", "ほかに削除された "}}) {
      const std::string what = std::to_string(k) + " " + mark;
      // A side with no members must not show its heading at all.
      if (n == 0) {
        EXPECT_EQ(section.find(heading), std::string::npos) << what;
        continue;
      }
      // The heading carries the count, for example 300 for the first case's additions.
      EXPECT_NE(section.find(std::string(heading) + std::to_string(n) + " 人)"), std::string::npos) << what;
      const std::string shown = Between(section, 0, std::string("<ul class=\"address-list ") + mark + "\">", "</ul>");
      EXPECT_EQ(Count(shown, "<li>"), std::min<size_t>(n, 5)) << what;
      EXPECT_NE(shown.find(std::string("<li>") + prefix + "0@x.jp"), std::string::npos) << what;
      // The search starts after this side's shown list. With n five or less, the disclosure found
      // may belong to the other side, so it is used only after the n <= 5 check below.
      const std::string details = Between(section, section.find(shown) + shown.size(),
                                          "<details class=\"more-members\">", "</details>");
      const bool has_more = section.find(more) != std::string::npos;
      EXPECT_EQ(has_more, n > 5) << what;
      if (n <= 5) continue;
      // The summary counts the hidden rest: 300 - 5 = 295 additions, or 7 - 5 = 2 removals.
      EXPECT_NE(details.find(std::string(more) + std::to_string(n - 5) + " 人を表示</summary>"), std::string::npos)
          << what << ": " << details;
      EXPECT_EQ(Count(details, "<li>"), n - 5) << what;
      EXPECT_NE(details.find(std::string("<li>") + prefix + std::to_string(n - 1) + "@x.jp"), std::string::npos) << what;
      // The fifth member (index 4) is already in the shown list and is not repeated in the
      // disclosure.
      EXPECT_EQ(details.find(std::string("<li>") + prefix + "4@x.jp"), std::string::npos) << what << ": shown above";
    }
  }
}

}  // namespace
