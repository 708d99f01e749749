/*
 * Tests for the functions that run the mailing-list backend commands. FakeBackend installs a shell
 * body under a command name and records each run's command, arguments and standard input;
 * LogCapture gathers the log lines written meanwhile. Listing runs mm-lists and reads every output
 * line as a list; fetching one list reads the first line as the list and the rest as members; each
 * change runs its own command with arguments and input built from the record. A failing command
 * gives "<command> failed: exit status N", the first stderr line appended when there is one, and a
 * single error log line.
 */
#include "mailman/mailman.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_backend.h"
#include "support/log_capture.h"

namespace mailman {
namespace {

using Args = std::vector<std::string>;
using testsupport::FakeBackend;
using testsupport::LogCapture;

// Both lines have eleven fields; the club's size field is 0, so its limit comes from
// configuration.
const char* kTeamLine = "team\tlists.example.ac.jp\tチーム\t連絡用\ta@x.jp\t\t15\tany\tnone\t1001\t2024-04-01 09:30:00";
const char* kClubLine = "club\tlists.example.ac.jp\tクラブ\t部活\tb@x.jp\t\t0\tany\tnone\t1002\t2024-05-01 10:00:00";

// A fake mm-lists printing `lines`.
std::string Prints(const std::vector<std::string>& lines) {
  // Each line is wrapped in single quotes, so lines must hold no quote. With no lines ":" prints
  // nothing, whereas printf given only a format would still print one empty line.
  std::string body = "printf '%s\\n'";
  for (const auto& l : lines) body += " '" + l + "'";
  return lines.empty() ? ":" : body;
}

// How many log lines hold `fragment`.
size_t CountHolding(const LogCapture& log, const std::string& fragment) {
  size_t n = 0;
  // Each match adds one, as the bool converts to 0 or 1.
  for (const auto& line : log.Lines()) n += line.text.find(fragment) != std::string::npos;
  return n;
}

// Two owners, the first named; Domain and CreatedDate are not set.
models::MList Team() {
  models::MList m;
  m.Name = "team";
  m.Display = "チーム";
  m.Description = "連絡用";
  m.Owners = {{"a@x.jp", "A"}, {"b@x.jp", ""}};
  m.PostSizeLimit = 15;
  m.PostFrom = "any";
  m.ReplyTo = "none";
  m.CreatedBy = "1001";
  return m;
}

// Every owner value is an owner, "*" (a directory's mail attribute could
// hold it) included; only AllLists asks for every list.
TEST(ListsTest, OwnerValueGivesTheArguments) {
  struct Case {
    const char* owner;  // null: AllLists
    Args args;
  } cases[] = {{nullptr, {}}, {"*", {"--owner", "*"}}, {"a@x.jp,b@x.jp", {"--owner", "a@x.jp,b@x.jp"}},
               {"", {"--owner", ""}}, {"-x@y.jp", {"--owner", "-x@y.jp"}}};
  // One backend serves every case; clearing the runs first makes Runs return only this case's run.
  FakeBackend backend;
  backend.Install("mm-lists", ":");
  for (const auto& c : cases) {
    backend.ClearRuns();
    std::vector<models::MList> lists;
    // AllLists passes no arguments; Lists passes "--owner" and the value as one argument,
    // unchanged even when empty, "*" or starting with "-".
    ASSERT_TRUE((c.owner == nullptr ? AllLists(platform::Config(), &lists) : Lists(platform::Config(), c.owner, &lists)).ok());
    EXPECT_TRUE(lists.empty());
    auto runs = backend.Runs("mm-lists");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, c.args) << (c.owner == nullptr ? "(all)" : c.owner);
    // mm-lists is given no standard input.
    EXPECT_EQ(runs[0].input, "");
  }
}

TEST(ListsTest, ReadsEveryLineInOrderAndLogsIt) {
  FakeBackend backend;
  backend.Install("mm-lists", Prints({kTeamLine, kClubLine}));
  LogCapture log;
  std::vector<models::MList> lists;
  // The club takes the configured 12 while the team keeps its own 15; each line is logged at info
  // level after "List info: ".
  ASSERT_TRUE(AllLists(platform::Config(std::map<std::string, std::string, std::less<>>{{"mlist.post_size_limit", "12"}}), &lists).ok());
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].Name, "team");
  EXPECT_EQ(lists[0].PostSizeLimit, 15);
  EXPECT_EQ(lists[1].Name, "club");
  EXPECT_EQ(lists[1].PostSizeLimit, 12);
  EXPECT_TRUE(log.Contains("info", std::string("List info: ") + kTeamLine));
  EXPECT_TRUE(log.Contains("info", std::string("List info: ") + kClubLine));
}

TEST(ListsTest, FailuresCarryTheRunnersTextAndNoLists) {
  // Each body runs after a valid team line has been printed, yet the result holds no lists. Only
  // the first stderr line joins the message ("second" is dropped), an exit with no stderr ends at
  // the status, and a three-field line fails as malformed.
  struct Case {
    const char* body;
    const char* message;  // null: a malformed line
    const char* logged;   // the failure's own text, logged once at error level
  } cases[] = {
      {"echo reason >&2; echo second >&2; exit 1", "mm-lists failed: exit status 1: reason", "exit status 1"},
      {"exit 3", "mm-lists failed: exit status 3", "exit status 3"},
      {"printf 'a\\tb\\tc\\n'", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    FakeBackend backend;
    backend.Install("mm-lists", std::string("printf '%s\\n' '") + kTeamLine + "'; " + c.body);
    LogCapture log;
    std::vector<models::MList> lists;
    platform::Status s = AllLists(platform::Config(), &lists);
    ASSERT_FALSE(s.ok()) << c.body;
    if (c.message != nullptr) {
      EXPECT_EQ(s.message(), c.message);
      EXPECT_TRUE(log.Contains("error", std::string("Proc: mm-lists failed: ") + c.logged)) << c.body;
      // The exit text appears in exactly one log line, so the failure is logged once.
      EXPECT_EQ(CountHolding(log, c.logged), 1u) << c.body;
    } else {
      EXPECT_NE(s.message().find("malformed list line"), std::string::npos) << s.message();
      EXPECT_TRUE(log.AnyHolds("malformed list line"));
    }
    EXPECT_TRUE(lists.empty()) << c.body;
  }
}

// Arguments come in a fixed order: "--owner" and its value, "--members", "--check-exist", then the
// name, passed even when empty or starting with "-". AnyOwnersList never passes "--owner" or
// "--members".
TEST(ListTest, ArgumentsFollowTheFlagsAndEndWithTheName) {
  struct Case {
    const char* name;
    const char* owner;  // null: AnyOwnersList
    bool with_members, check_exist;
    Args args;
  } cases[] = {
      {"team", nullptr, false, true, {"--check-exist", "team"}},
      {"team", nullptr, false, false, {"team"}},
      {"team", "*", false, true, {"--owner", "*", "--check-exist", "team"}},
      {"team", "a@x.jp,b@x.jp", true, true, {"--owner", "a@x.jp,b@x.jp", "--members", "--check-exist", "team"}},
      {"team", "a@x.jp", true, false, {"--owner", "a@x.jp", "--members", "team"}},
      {"-team", "-a@x.jp", false, true, {"--owner", "-a@x.jp", "--check-exist", "-team"}},
      {"", nullptr, false, true, {"--check-exist", ""}},
  };
  FakeBackend backend;
  backend.Install("mm-lists", ":");
  for (const auto& c : cases) {
    backend.ClearRuns();
    std::optional<models::MList> list;
    platform::Status s = c.owner == nullptr ? AnyOwnersList(platform::Config(), c.name, c.check_exist, &list)
                                            : List(platform::Config(), c.name, c.owner, c.with_members, c.check_exist, &list);
    ASSERT_TRUE(s.ok());
    // No output is not an error: the status is ok and the optional stays empty.
    EXPECT_FALSE(list.has_value()) << "no output means no list";
    auto runs = backend.Runs("mm-lists");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, c.args) << c.name << " " << (c.owner == nullptr ? "(any)" : c.owner);
  }
}

// The first line is read and logged as the list; the remaining lines are member lines (address,
// optional name, extra fields dropped) and are not logged as list info.
TEST(ListTest, FirstLineIsTheListAndTheRestAreMembers) {
  FakeBackend backend;
  backend.Install("mm-lists", Prints({kTeamLine, "m1@x.jp\t山田 太郎", "m2@x.jp", "m3@x.jp\tN\textra"}));
  LogCapture log;
  std::optional<models::MList> list;
  ASSERT_TRUE(List(platform::Config(), "team", "a@x.jp", true, true, &list).ok());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->Name, "team");
  EXPECT_EQ(list->CreatedDate, "2024-04-01");
  ASSERT_EQ(list->Members.size(), 3u);
  EXPECT_EQ(list->Members[0].Email, "m1@x.jp");
  EXPECT_EQ(list->Members[0].Name, "山田 太郎");
  EXPECT_EQ(list->Members[1].Email, "m2@x.jp");
  EXPECT_EQ(list->Members[1].Name, "");
  EXPECT_EQ(list->Members[2].Name, "N");
  EXPECT_TRUE(log.Contains("info", std::string("List info: ") + kTeamLine));
  EXPECT_FALSE(log.AnyHolds("List info: m1@x.jp"));
}

// A failing run and a malformed first line both give a failed status and no list.
TEST(ListTest, FailuresAreReturned) {
  FakeBackend backend;
  backend.Install("mm-lists", "echo 'database locked' >&2; exit 1");
  std::optional<models::MList> list;
  platform::Status s = AnyOwnersList(platform::Config(), "team", true, &list);
  EXPECT_EQ(s.message(), "mm-lists failed: exit status 1: database locked");
  EXPECT_FALSE(list.has_value());

  // The command is installed again with a new body for the second call.
  backend.Install("mm-lists", Prints({"team\tonly\tthree"}));
  s = AnyOwnersList(platform::Config(), "team", true, &list);
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(list.has_value());
}

// Create passes name, owners joined with bare commas and creator; Config passes name, display,
// description, owners, posters, size limit in decimal, post-from and reply-to, each slot present
// even when empty; Delete passes "--archives" and the name. Members go on standard input one line
// each: "+", address, tab and name to subscribe, "-" and the address alone to unsubscribe; an
// empty member list still runs the command with empty input.
TEST(ChangesTest, EachOperationSendsItsArgumentsAndInput) {
  models::MList no_posters = Team();
  models::MList posters = Team();
  posters.Posters = {{"p@x.jp", ""}, {"q@x.jp", "Q"}};
  posters.PostFrom = "posters";
  posters.PostSizeLimit = 7;
  models::MList no_owners = Team();
  no_owners.Owners.clear();
  const std::vector<models::MMember> members = {{"m1@x.jp", "山田 太郎"}, {"m2@x.jp", ""}};

  struct Case {
    const char* name;
    std::function<platform::Status()> run;
    const char* command;
    Args args;
    std::string input;
  } cases[] = {
      {"create", [&] { return Create(Team()); }, "mm-create", {"team", "a@x.jp,b@x.jp", "1001"}, ""},
      {"create without owners", [&] { return Create(no_owners); }, "mm-create", {"team", "", "1001"}, ""},
      {"config without posters",
       [&] { return Config(no_posters); },
       "mm-config",
       {"team", "チーム", "連絡用", "a@x.jp,b@x.jp", "", "15", "any", "none"},
       ""},
      {"config with posters",
       [&] { return Config(posters); },
       "mm-config",
       {"team", "チーム", "連絡用", "a@x.jp,b@x.jp", "p@x.jp,q@x.jp", "7", "posters", "none"},
       ""},
      {"config of an empty record",
       [&] { return Config(models::MList{}); },
       "mm-config",
       {"", "", "", "", "", "0", "", ""},
       ""},
      {"delete", [&] { return Delete(Team()); }, "mm-delete", {"--archives", "team"}, ""},
      {"subscribe",
       [&] { return MembersSubscribe(Team(), members); },
       "mm-members",
       {"team"},
       "+m1@x.jp\t山田 太郎\n+m2@x.jp\t\n"},
      {"subscribe nobody", [&] { return MembersSubscribe(Team(), {}); }, "mm-members", {"team"}, ""},
      {"unsubscribe",
       [&] { return MembersUnsubscribe(Team(), members); },
       "mm-members",
       {"team"},
       "-m1@x.jp\n-m2@x.jp\n"},
      {"unsubscribe nobody", [&] { return MembersUnsubscribe(Team(), {}); }, "mm-members", {"team"}, ""},
  };
  FakeBackend backend;
  // Every command is installed as ":" so each run succeeds; Runs with no name lists runs of all
  // commands, so each case must run exactly one.
  for (const char* command : {"mm-create", "mm-config", "mm-delete", "mm-members"}) backend.Install(command, ":");
  for (const auto& c : cases) {
    backend.ClearRuns();
    ASSERT_TRUE(c.run().ok()) << c.name;
    auto runs = backend.Runs();
    ASSERT_EQ(runs.size(), 1u) << c.name;
    EXPECT_EQ(runs[0].command, c.command) << c.name;
    EXPECT_EQ(runs[0].args, c.args) << c.name;
    EXPECT_EQ(runs[0].input, c.input) << c.name;
  }
}

// Each call logs its members one by one before the line of the run that applies them.
TEST(ChangesTest, SubscriptionsAreLogged) {
  FakeBackend backend;
  backend.Install("mm-members", ":");
  LogCapture log;
  ASSERT_TRUE(MembersSubscribe(Team(), {{"m1@x.jp", "N"}, {"m3@x.jp", ""}}).ok());
  ASSERT_TRUE(MembersUnsubscribe(Team(), {{"m2@x.jp", ""}}).ok());
  // Each member's line, then the run that applies them.
  std::vector<std::string> texts;
  for (const auto& line : log.Lines()) {
    // "ubscribe: " catches both Subscribe and Unsubscribe lines; " [team]" catches the run line.
    if (line.level == "info" && (line.text.find("ubscribe: ") != std::string::npos || line.text.find(" [team]") != std::string::npos)) {
      texts.push_back(line.text);
    }
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Subscribe: team: m1@x.jp", "Subscribe: team: m3@x.jp",
                                             "Proc: mm-members [team]", "Unsubscribe: team: m2@x.jp",
                                             "Proc: mm-members [team]"}));
}

// Each command exits 2 after writing a reason to stderr; the status carries command, exit and
// reason, and the exit text is logged once at error level.
TEST(ChangesTest, FailuresCarryTheRunnersText) {
  struct Case {
    const char* command;
    std::function<platform::Status()> run;
  } cases[] = {
      {"mm-create", [] { return Create(Team()); }},
      {"mm-config", [] { return Config(Team()); }},
      {"mm-delete", [] { return Delete(Team()); }},
      {"mm-members", [] { return MembersSubscribe(Team(), {{"m@x.jp", ""}}); }},
      {"mm-members", [] { return MembersUnsubscribe(Team(), {{"m@x.jp", ""}}); }},
  };
  for (const auto& c : cases) {
    // A fresh backend per case, so only the command under test is installed.
    FakeBackend backend;
    backend.Install(c.command, "echo 'no such list: team' >&2; exit 2");
    LogCapture log;
    platform::Status s = c.run();
    EXPECT_EQ(s.message(), std::string(c.command) + " failed: exit status 2: no such list: team");
    EXPECT_TRUE(log.Contains("error", std::string("Proc: ") + c.command + " failed: exit status 2")) << c.command;
    EXPECT_EQ(CountHolding(log, "exit status 2"), 1u) << c.command;
  }
}

}  // namespace
}  // namespace mailman
