// The five list commands against a real Mailman 3: the local commands'
// contract (arguments, output lines, exit status, first line of standard
// error) and the traps of Mailman's REST API.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <set>
#include <string>
#include <vector>

#include "engines/mailman3/mailman_instance.h"

namespace mm3test {
namespace {

using Args = std::vector<std::string>;

// Cuts at every separator and keeps empty fields: "a,,b" gives {"a", "", "b"}, "x\n" gives {"x",
// ""} and "" gives {""}, so the result is never empty.
std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + 1) {
    out.push_back(text.substr(start, pos - start));
  }
  out.push_back(text.substr(start));
  return out;
}

std::set<std::string> Set(const std::string& commas) {
  auto v = Split(commas, ',');
  // The empty check turns "" into an empty set rather than {""}; a set also drops repeats and
  // order, which the owner field does not fix.
  return commas.empty() ? std::set<std::string>() : std::set<std::string>(v.begin(), v.end());
}

// Every test runs twice: through mailweb's Mailman plugin, and through
// Mailman's standard resources alone (Mailman answering that it has no such
// plugin), which must keep the same contract. Each starts with no lists.
class CommandsTest : public ::testing::TestWithParam<bool> {
 protected:
  // Lists left by an earlier test would show up in listings, so each test deletes them all, then
  // writes this run's settings.
  void SetUp() override {
    RemoveAllLists();
    Write("");
  }
  void TearDown() override { mm_.WriteSettings(); }

  // The settings file for this run's path, plus `extra` lines.
  void Write(const std::string& extra) { mm_.WriteSettings((GetParam() ? "" : "plugin = not-installed\n") + extra); }

  void RemoveAllLists() {
    // value() falls back to an empty array when the reply has no entries key.
    for (const auto& e : Json("/lists").value("entries", nlohmann::json::array())) {
      std::string body;
      const std::string id = e.value("list_id", "");
      // Lists are deleted by id, name.domain, through REST, which answers 204 on success.
      EXPECT_EQ(mm_.Rest("DELETE", "/lists/" + id, &body), 204) << id << body;
    }
  }

  // Runs a command and expects success.
  std::string Ok(const std::string& command, const Args& args, const std::string& input = "") {
    CommandResult r = mm_.Run(command, args, input);
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    return r.out;
  }
  // The eleven fields of the list line of `name`.
  std::vector<std::string> Fields(const std::string& name) {
    std::string out = Ok("mm-lists", {"--check-exist", name});
    // The list line must end with a newline; an empty output fails here because the list should
    // exist.
    EXPECT_EQ(out.empty() ? 0 : out.back(), '\n');
    auto lines = Split(out, '\n');
    return Split(lines[0], '\t');
  }
  nlohmann::json Json(const std::string& path) {
    std::string body;
    EXPECT_EQ(mm_.Rest("GET", path, &body), 200) << path << body;
    // With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
    return nlohmann::json::parse(body, nullptr, false);
  }
  // Member address -> its own moderation action ("" when none).
  std::map<std::string, std::string> Moderation(const std::string& name) {
    std::map<std::string, std::string> out;
    for (const auto& e : Json("/lists/" + name + "." + kDomain + "/roster/member").value("entries", nlohmann::json::array())) {
      out[e.value("email", "")] = e.value("moderation_action", "");
    }
    return out;
  }

  // Both parameter values share one Mailman, so SetUp's cleanup is what keeps runs apart.
  MailmanInstance& mm_ = MailmanInstance::Get();
};

TEST_P(CommandsTest, CreateGivesTheInitialSettingsAndAListLineOfElevenFields) {
  // Owner1 and owner1 differ only in case: the owner set below has two entries, both lower case.
  Ok("mm-create", {"Team-A", "Owner1@x.jp,o2@x.jp,owner1@x.jp", "1001"});
  auto f = Fields("team-a");
  // Fields: name, domain, display name, description, owners, posters, size limit, post policy,
  // reply-to policy, creator, creation time.
  ASSERT_EQ(f.size(), 11u);
  EXPECT_EQ(f[0], "team-a");  // Mailman keeps names in lower case
  EXPECT_EQ(f[1], kDomain);
  EXPECT_EQ(f[2], "Team-A");  // not Mailman's capitalised name
  EXPECT_EQ(f[3], "");
  EXPECT_EQ(Set(f[4]), (std::set<std::string>{"owner1@x.jp", "o2@x.jp"}));
  EXPECT_EQ(f[5], "");
  EXPECT_EQ(f[6], "10");
  EXPECT_EQ(f[7], "any");
  EXPECT_EQ(f[8], "none");
  EXPECT_EQ(f[9], "1001");
  EXPECT_TRUE(RE2::FullMatch(f[10], R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")) << f[10];
  // The creator is kept where no list page shows it.
  auto config = Json("/lists/team-a." + std::string(kDomain) + "/config");
  // The size field reads 10 while Mailman holds 10240: the value is multiplied by 1024, and 20
  // gives 20480 below.
  EXPECT_EQ(config["max_message_size"], 10240);
  EXPECT_EQ(config["info"], "");
  EXPECT_EQ(config["description"], "");

  CommandResult again = mm_.Run("mm-create", {"team-a", "x@x.jp", "1002"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.FirstErrorLine(), "list already exists: team-a");
  // A slash in the name, an owner that is no address, a tab in the creator and a missing argument
  // each fail, and none made the list "ok".
  for (const Args& bad : {Args{"a/b", "x@x.jp", "1"}, Args{"ok", "not-an-address", "1"}, Args{"ok", "x@x.jp", "a\tb"},
                          Args{"ok", "x@x.jp"}}) {
    CommandResult r = mm_.Run("mm-create", bad);
    EXPECT_EQ(r.status, 1) << bad[0];
    EXPECT_FALSE(r.FirstErrorLine().empty());
  }
  EXPECT_EQ(Ok("mm-lists", {"--check-exist", "ok"}), "");
}

TEST_P(CommandsTest, OwnerLookupsAndCheckExistAnswerAsTheCallersRelyOn) {
  Ok("mm-create", {"alpha", "a+1@x.jp", "1001"});
  Ok("mm-create", {"beta", "b@x.jp", "1002"});
  std::string body;
  // gamma bypasses mm-create, so it has no creator.
  ASSERT_EQ(mm_.Rest("POST", "/lists", &body, {{"fqdn_listname", std::string("gamma@") + kDomain}}), 201) << body;

  auto names = [](const std::string& out) {
    std::vector<std::string> n;
    for (const auto& line : Split(out, '\n')) {
      if (!line.empty()) n.push_back(line.substr(0, line.find('\t')));
    }
    return n;
  };
  EXPECT_EQ(names(Ok("mm-lists", {"--owner", "A+1@X.jp,zz@x.jp"})), (std::vector<std::string>{"alpha"}));
  // The answer is sorted by list name, not by the order of the owners asked for.
  EXPECT_EQ(names(Ok("mm-lists", {"--owner", "b@x.jp,a+1@x.jp"})), (std::vector<std::string>{"alpha", "beta"}));
  // An empty owner list matches no list; it does not mean every list.
  EXPECT_EQ(Ok("mm-lists", {"--owner", ""}), "");
  auto all = names(Ok("mm-lists", {}));
  for (const char* n : {"alpha", "beta", "gamma"}) EXPECT_NE(std::find(all.begin(), all.end(), n), all.end()) << n;
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  // All lists read their owners in one request: the same line as one list's.
  EXPECT_NE(Ok("mm-lists", {}).find(Ok("mm-lists", {"--check-exist", "alpha"})), std::string::npos);
  // A list made outside the site has no creator.
  EXPECT_EQ(Fields("gamma")[9], "");

  // With --check-exist, a missing list, one owned by someone else or a name like an option or path
  // is an empty answer with status 0; without it the same question is status 1 with a reason.
  EXPECT_EQ(Ok("mm-lists", {"--owner", "b@x.jp", "--check-exist", "alpha"}), "");
  EXPECT_EQ(Ok("mm-lists", {"--check-exist", "-nosuch"}), "");
  EXPECT_EQ(Ok("mm-lists", {"--check-exist", "a/b"}), "");
  CommandResult r = mm_.Run("mm-lists", {"--owner", "b@x.jp", "alpha"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.FirstErrorLine(), "no such list, or not owned by b@x.jp: alpha");
  r = mm_.Run("mm-lists", {"nosuch"});
  EXPECT_EQ(r.FirstErrorLine(), "no such list: nosuch");
  EXPECT_EQ(mm_.Run("mm-lists", {"--members"}).status, 1);  // usage
}

TEST_P(CommandsTest, ConfigSetsEverySettingAndTheOwnerRoster) {
  Ok("mm-create", {"conf", "o1@x.jp,o2@x.jp", "1001"});
  // Arguments: name, display name, description, owners, posters, size limit, post policy, reply-to
  // policy.
  Ok("mm-config", {"conf", "研究室", "連絡用", "o2@x.jp,New@x.jp", "P+1@X.jp,q@x.jp", "20", "posters", "list"});
  auto f = Fields("conf");
  ASSERT_EQ(f.size(), 11u);
  EXPECT_EQ(f[2], "研究室");
  EXPECT_EQ(f[3], "連絡用");
  EXPECT_EQ(Set(f[4]), (std::set<std::string>{"o2@x.jp", "new@x.jp"}));
  EXPECT_EQ(f[5], "p+1@x.jp,q@x.jp");  // lower case: Mailman compares exact strings
  EXPECT_EQ(f[6], "20");
  EXPECT_EQ(f[7], "posters");
  EXPECT_EQ(f[8], "list");
  EXPECT_EQ(f[9], "1001");
  auto config = Json("/lists/conf." + std::string(kDomain) + "/config");
  EXPECT_EQ(config["max_message_size"], 20480);
  // Under the posters policy both default actions are reject; posters get accept as their own
  // moderation action, as the poster test shows.
  EXPECT_EQ(config["default_member_action"], "reject");
  EXPECT_EQ(config["default_nonmember_action"], "reject");

  // Mailman's own reply-to words pass through; no posters clears them.
  Ok("mm-config", {"conf", "d", "", "o2@x.jp", "", "1", "members", "explicit_header"});
  f = Fields("conf");
  EXPECT_EQ(f[5], "");
  EXPECT_EQ(f[7], "members");
  EXPECT_EQ(f[8], "explicit_header");

  // Every argument is checked before anything changes.
  struct Case {
    Args args;
    std::string reason;
  } cases[] = {
      {{"conf", "x", "", "o2@x.jp", "", "0", "any", "none"}, "invalid post size limit: \"0\""},
      {{"conf", "x", "", "o2@x.jp", "", "5", "moderated", "none"}, "invalid post policy (any, members or posters): \"moderated\""},
      {{"conf", "x", "", "o2@x.jp", "", "5", "any", "sender"}, "invalid reply-to policy (none or list): \"sender\""},
      {{"conf", "x", "", "o2@x.jp", "bad", "5", "any", "none"}, "invalid poster address: \"bad\""},
      {{"nosuch", "x", "", "o2@x.jp", "", "5", "any", "none"}, "no such list: nosuch"},
  };
  for (const auto& c : cases) {
    CommandResult r = mm_.Run("mm-config", c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.FirstErrorLine(), c.reason);
  }
  EXPECT_EQ(Fields("conf")[2], "d");
}

TEST_P(CommandsTest, MembersWithNamesPlusAddressesAndRemovalsInOneCall) {
  // Mailman keeps an address's name after its lists are gone: one address
  // for each run.
  const std::string c = GetParam() ? "c1@x.jp" : "c2@x.jp";
  const std::string upper_c = GetParam() ? "C1@X.JP" : "C2@X.JP";
  Ok("mm-create", {"mem", "o@x.jp", "1001"});
  // Lines are + or -, an address, then an optional tab and name: c gets an empty name, d has no
  // tab, and the upper-case repeat of c is dropped with its name, as the expected set shows.
  Ok("mm-members", {"mem"}, "+a+b@x.jp\t山田 太郎\n+" + c + "\t\n+d@x.jp\n+" + upper_c + "\t重複\n");
  auto members = [&] {
    std::set<std::string> out;
    // The first line is the list line; each line after it is address, tab, name.
    auto lines = Split(Ok("mm-lists", {"--members", "--check-exist", "mem"}), '\n');
    for (size_t i = 1; i < lines.size(); ++i) {
      if (!lines[i].empty()) out.insert(lines[i]);
    }
    return out;
  };
  EXPECT_EQ(members(), (std::set<std::string>{"a+b@x.jp\t山田 太郎", c + "\t", "d@x.jp\t"}));

  // A line that is not acceptable stops the run before any change.
  CommandResult bad = mm_.Run("mm-members", {"mem"}, "+e@x.jp\n+broken\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.FirstErrorLine(), "invalid member address: \"broken\"");
  bad = mm_.Run("mm-members", {"mem"}, "-a+b@x.jp\n*" + c + "\n");
  EXPECT_EQ(bad.FirstErrorLine(), "input line 2 begins with neither \"+\" nor \"-\"");
  EXPECT_EQ(members().size(), 3u);

  // Removal ignores case, and removing an address that is no member is not an error.
  Ok("mm-members", {"mem"}, "-A+B@x.jp\n-d@x.jp\n-never@x.jp\n");
  EXPECT_EQ(members(), (std::set<std::string>{c + "\t"}));
  Ok("mm-members", {"mem"}, "");
  EXPECT_EQ(mm_.Run("mm-members", {"nosuch"}, "+z@x.jp\n").FirstErrorLine(), "no such list: nosuch");

  // Names belong to the address in Mailman: a new name shows on every list.
  Ok("mm-create", {"mem2", "o@x.jp", "1001"});
  // Setting c's name through mem2 changes what mem lists for c.
  Ok("mm-members", {"mem2"}, "+" + c + "\t佐藤\n");
  EXPECT_EQ(members(), (std::set<std::string>{c + "\t佐藤"}));
}

TEST_P(CommandsTest, AFailedAdditionSaysHowManyWereAppliedAndTheRestWereNot) {
  Ok("mm-create", {"part", "o@x.jp", "1001"});
  // Bans outlive a deleted list: one address for each run.
  const std::string banned = GetParam() ? "banned1@x.jp" : "banned2@x.jp";
  std::string body;
  ASSERT_EQ(mm_.Rest("POST", "/lists/part." + std::string(kDomain) + "/bans", &body, {{"email", banned}}), 201)
      << body;
  Write("concurrency = 1\n");
  CommandResult r = mm_.Run("mm-members", {"part"}, "+a@x.jp\n+" + banned + "\n+c@x.jp\n");
  EXPECT_EQ(r.status, 1);
  if (GetParam()) {
    // One batch is one transaction of Mailman's: none of it stays.
    EXPECT_TRUE(r.FirstErrorLine().starts_with("only 0 of 3 new members were added, the rest were not: ")) << r.err;
    EXPECT_NE(r.FirstErrorLine().find(banned), std::string::npos) << r.err;
    EXPECT_EQ(Moderation("part").size(), 0u);
  } else {
    EXPECT_TRUE(r.FirstErrorLine().starts_with("only 1 of 3 new members were added, the rest were not: ")) << r.err;
    EXPECT_EQ(Moderation("part").size(), 1u);
  }
}

TEST_P(CommandsTest, MembersWhoArePostersMayPostUnderThePostersRule) {
  Ok("mm-create", {"pst", "o@x.jp", "1001"});
  Ok("mm-config", {"pst", "pst", "", "o@x.jp", "M1@x.jp", "10", "posters", "none"});
  Ok("mm-members", {"pst"}, "+m1@x.jp\n+m2@x.jp\n");
  // A member who is also a poster gets accept as own action; M1 matched m1 despite the case.
  EXPECT_EQ(Moderation("pst"), (std::map<std::string, std::string>{{"m1@x.jp", "accept"}, {"m2@x.jp", ""}}));
  Ok("mm-config", {"pst", "pst", "", "o@x.jp", "m2@x.jp", "10", "posters", "none"});
  // The accept moves from m1 to m2 with the posters list.
  EXPECT_EQ(Moderation("pst"), (std::map<std::string, std::string>{{"m1@x.jp", ""}, {"m2@x.jp", "accept"}}));
}

TEST_P(CommandsTest, DeleteWithArchivesRemovesThemOrDeletesNothing) {
  namespace fs = std::filesystem;
  Ok("mm-create", {"arch", "o@x.jp", "1001"});
  const fs::path folder = fs::path(mm_.archive_dir()) / "prototype" / ("arch@" + std::string(kDomain));
  fs::create_directories(folder / "new");
  std::ofstream(folder / "new" / "1.msg") << "Subject: kept\n\nhello\n";

  // No way to remove the prototype archives configured: nothing is deleted.
  CommandResult r = mm_.Run("mm-delete", {"--archives", "arch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.FirstErrorLine(),
            "cannot remove the archives of archiver \"prototype\" (no archive_command.prototype in [mailman3]); "
            "nothing was deleted");
  EXPECT_NE(Ok("mm-lists", {"--check-exist", "arch"}), "");

  // With archive_dir set, the folder is removed locally along with the list.
  Write("archive_dir = " + mm_.archive_dir() + "\n");
  Ok("mm-delete", {"--archives", "arch"});
  EXPECT_EQ(Ok("mm-lists", {"--check-exist", "arch"}), "");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(mm_.Run("mm-delete", {"--archives", "arch"}).FirstErrorLine(), "no such list: arch");

  // A command removes an archiver's archives, after a dry run proved it
  // could; a failing dry run deletes nothing, a failure afterwards is no
  // success. Its words are split at blanks, the address comes last.
  const std::string record = mm_.dir() + "/removed";
  const std::string script = mm_.dir() + "/remove-archives";
  // Both parameter runs append to the same record.
  fs::remove(record);  // left by the other run
  // The script logs its arguments, fails the dry run for nodry with status 4 and the real run for
  // fail with status 3, and succeeds otherwise; $2 is --dry-run on a dry run because --store=main
  // comes first, and $last is the address.
  std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> " << record << "\n"
                        << "for a; do last=$a; done\n"
                        << "case \"$2 $last\" in\n"
                        << "  \"--dry-run nodry@" << kDomain << "\") echo 'no access to the store' >&2; exit 4;;\n"
                        << "  --dry-run*) exit 0;;\n"
                        << "  *\" fail@" << kDomain << "\") echo 'archive store offline' >&2; exit 3;;\n"
                        << "esac\n";
  // owner_all gives the owner read, write and execute, so the script can run.
  fs::permissions(script, fs::perms::owner_all);
  // The double space yields no empty word: the record shows --store=main as the first argument.
  Write("archive_command.prototype = " + script + "  --store=main\n");
  Ok("mm-create", {"arch", "o@x.jp", "1001"});
  Ok("mm-create", {"fail", "o@x.jp", "1001"});
  Ok("mm-create", {"nodry", "o@x.jp", "1001"});
  Ok("mm-delete", {"--archives", "arch"});
  r = mm_.Run("mm-delete", {"--archives", "nodry"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.FirstErrorLine(), "cannot remove the archives of archiver \"prototype\": the dry run of " + script +
                                    " failed: exit status 4: no access to the store; nothing was deleted");
  // A failed dry run deletes nothing and no real run follows: the record has only a dry line for
  // nodry.
  EXPECT_NE(Ok("mm-lists", {"--check-exist", "nodry"}), "");
  r = mm_.Run("mm-delete", {"--archives", "fail"});
  EXPECT_EQ(r.status, 1);
  // Here the dry run passed, the list is gone and the real run failed: status 1, with both facts
  // in one line.
  EXPECT_EQ(r.FirstErrorLine(), "the list fail was deleted, but its archives were not: archiver prototype: " + script +
                                    " failed: exit status 3: archive store offline");
  std::ifstream in(record);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string d = kDomain;
  // Each dry run comes before its real run, and nodry has a dry run only.
  EXPECT_EQ(all, "--store=main --dry-run arch@" + d + "\n--store=main arch@" + d + "\n--store=main --dry-run nodry@" +
                     d + "\n--store=main --dry-run fail@" + d + "\n--store=main fail@" + d + "\n");
  Ok("mm-delete", {"nodry"});

  // Without --archives the archives stay, as with the local command.
  Ok("mm-create", {"keep", "o@x.jp", "1001"});
  Ok("mm-delete", {"keep"});
  EXPECT_EQ(Ok("mm-lists", {"--check-exist", "keep"}), "");
}

TEST_P(CommandsTest, SettingsProblemsAreReasonsNotCrashes) {
  const std::string pass = mm_.dir() + "/rest.pass";
  ::chmod(pass.c_str(), 0644);
  CommandResult r = mm_.Run("mm-lists", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.FirstErrorLine().find("may be read by others"), std::string::npos) << r.err;
  ::chmod(pass.c_str(), 0600);

  // A wrong password reaches Mailman, which answers 401.
  std::ofstream(pass, std::ios::trunc) << "wrong\n";
  r = mm_.Run("mm-lists", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.FirstErrorLine().find("HTTP 401") != std::string::npos) << r.err;

  // Nothing listens on port 1 of the loopback, so the failure is reported with the URL.
  Write("url = http://127.0.0.1:1/3.1\n");
  r = mm_.Run("mm-lists", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.FirstErrorLine().starts_with("cannot reach Mailman at http://127.0.0.1:1/3.1")) << r.err;
}

// The plugin and Mailman's standard resources must give the same answers,
// also past the plugin's batch of 500 changes and the standard roster's
// page of 1,000 members.
TEST(BulkPathTest, ThePluginAndTheStandardResourcesGiveTheSameAnswers) {
  MailmanInstance& mm = MailmanInstance::Get();
  mm.WriteSettings();
  auto ok = [&](const std::string& command, const Args& args, const std::string& input = "") {
    CommandResult r = mm.Run(command, args, input);
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    return r;
  };
  ok("mm-create", {"bulk-a", "Owner@x.jp", "1001"});
  ok("mm-create", {"bulk-b", "other@x.jp", "1002"});
  ok("mm-create", {"bulk-c", "owner@x.jp", "1001"});
  ok("mm-create", {"bulk.d", "owner@x.jp", "1001"});  // a dot: the list id is no split at the first dot
  ok("mm-config", {"bulk-b", "表示名", "説明", "other@x.jp,owner@x.jp", "p1@x.jp,P2@x.jp", "5", "posters", "list"});
  std::string lines, removals;
  for (int i = 0; i < 1200; ++i) {
    const std::string address = "m" + std::to_string(10000 + i) + "@x.jp";
    lines += "+" + address + "\t会員 " + std::to_string(i) + "\n";
    if (i % 2 == 0) removals += "-" + address + "\n";
  }
  lines += "+p1@x.jp\tポスター\n";
  ok("mm-members", {"bulk-b"}, lines);
  ok("mm-members", {"bulk-b"}, removals);
  // A member subscribed as a user, through the user's preferred address (as
  // Postorius subscribes someone who signs up there).
  std::string body;
  ASSERT_EQ(mm.Rest("POST", "/users", &body, {{"email", "u@x.jp"}, {"display_name", "利用者"}}), 201) << body;
  // The user is subscribed by id, not by address, so the member's address and name come from the
  // user and its preferred address.
  ASSERT_EQ(mm.Rest("POST", "/addresses/u@x.jp/verify", &body), 204) << body;
  ASSERT_EQ(mm.Rest("GET", "/addresses/u@x.jp", &body), 200) << body;
  const std::string user_link = nlohmann::json::parse(body).value("user", "");
  // The user id is the part of the user link after its last slash.
  const std::string user_id = user_link.substr(user_link.rfind('/') + 1);
  ASSERT_EQ(mm.Rest("POST", "/users/" + user_id + "/preferred_address", &body, {{"email", "u@x.jp"}}), 201) << body;
  ASSERT_EQ(mm.Rest("POST", "/members", &body,
                    {{"list_id", "bulk-b." + std::string(kDomain)}, {"subscriber", user_id}, {"pre_verified", "true"},
                     {"pre_confirmed", "true"}, {"pre_approved", "true"}, {"send_welcome_message", "false"}}),
            201)
      << body;

  struct Read {
    Args args;
    size_t lines;
  };
  const std::vector<Read> reads = {
      {{}, 4},
      {{"--owner", "OWNER@x.jp,nobody@x.jp"}, 4},
      {{"--check-exist", "bulk.d"}, 1},
      {{"--owner", "other@x.jp"}, 1},
      {{"--members", "--check-exist", "bulk-b"}, 1 + 602},
      {{"--owner", "owner@x.jp", "--members", "bulk-b"}, 1 + 602},
      {{"--check-exist", "bulk-none"}, 0},
  };
  for (const auto& read : reads) {
    mm.WriteSettings();
    const CommandResult plugin = ok("mm-lists", read.args);
    EXPECT_EQ(plugin.err, "");
    if (read.lines == 1 + 602) {
      EXPECT_NE(plugin.out.find("\nu@x.jp\t利用者\n"), std::string::npos);
    }
    EXPECT_EQ(static_cast<size_t>(std::count(plugin.out.begin(), plugin.out.end(), '\n')), read.lines)
        << read.args.size() << plugin.out.substr(0, 300);
    // A missing plugin and an empty plugin setting both take the standard resources, whose output
    // must match the plugin's byte for byte; the note about the slower path goes to standard error
    // only with --check-exist.
    for (const char* without : {"plugin = not-installed\n", "plugin =\n"}) {
      mm.WriteSettings(without);
      const CommandResult standard = ok("mm-lists", read.args);
      EXPECT_EQ(standard.out, plugin.out) << without;
      const bool checks = std::find(read.args.begin(), read.args.end(), "--check-exist") != read.args.end();
      EXPECT_EQ(standard.err.starts_with("note: "), checks) << standard.err;
    }
  }
  mm.WriteSettings("plugin = not-installed\n");
  EXPECT_EQ(mm.Run("mm-lists", {"--check-exist", "bulk-none"}).err,
            "note: Mailman has no plugin \"not-installed\" (mailweb-mailman3-plugin): one REST request per list and "
            "per member (slower)\n");
  // The poster among the new members may post; the others keep the list's rule.
  mm.WriteSettings();
  // count=2000 takes every member in one page.
  ASSERT_EQ(mm.Rest("GET", "/lists/bulk-b." + std::string(kDomain) + "/roster/member?count=2000&page=1", &body), 200);
  std::map<std::string, std::string> actions;
  for (const auto& e : nlohmann::json::parse(body).value("entries", nlohmann::json::array())) {
    actions[e.value("email", "")] = e.value("moderation_action", "");
  }
  EXPECT_EQ(actions.size(), 602u);
  EXPECT_EQ(actions["p1@x.jp"], "accept");
  // m10001 is odd, kept and not a poster, so it has no action of its own.
  EXPECT_EQ(actions["m10001@x.jp"], "");
  // The lists are deleted so they do not remain for later tests.
  for (const char* name : {"bulk-a", "bulk-b", "bulk-c", "bulk.d"}) ok("mm-delete", {name});
}

INSTANTIATE_TEST_SUITE_P(Paths, CommandsTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Plugin" : "StandardResources"; });

}  // namespace
}  // namespace mm3test
