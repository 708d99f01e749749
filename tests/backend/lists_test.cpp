// The local list commands (build/backend/mm-*) on a fresh data directory.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using Lines = std::vector<std::string>;

// Exit status is -1 when the process did not exit normally, plus the captured standard output and
// error text.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
  // Only newline-terminated lines are returned, and trailing text without a newline is dropped.
  // For example, "a\nb" gives {"a"}, and empty output gives no lines.
  Lines OutLines() const {
    Lines lines;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(out.substr(start, end - start));
    }
    return lines;
  }
  // Returns all of err when it has no newline, and "" when err is empty.
  std::string FirstErrorLine() const { return err.substr(0, err.find('\n')); }
};

// Always returns at least one field, and empty fields are kept. "a\t\tb" gives {"a","","b"}, and
// "b@x\t" gives {"b@x",""}.
Lines Split(const std::string& line, char sep) {
  Lines fields;
  size_t start = 0;
  for (size_t end; (end = line.find(sep, start)) != std::string::npos; start = end + 1) {
    fields.push_back(line.substr(start, end - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

// Each test gets its own data directory; commands run as the server runs
// them: directly, with an argument list and standard input from a file.
class ListCommandsTest : public testing::Test {
 protected:
  // The commands inherit this process's environment through fork and execv. MAILWEB_LIST_DOMAIN is
  // cleared so the first test can expect the domain taken from the owner's address.
  ListCommandsTest() {
    setenv("MAILWEB_DATA", (dir_.path() + "/data").c_str(), 1);
    unsetenv("MAILWEB_LIST_DOMAIN");
  }
  // Both variables are cleared so later tests in the same process start from a clean environment.
  ~ListCommandsTest() override {
    unsetenv("MAILWEB_DATA");
    unsetenv("MAILWEB_LIST_DOMAIN");
  }

  struct Started {
    pid_t pid;
    std::string out, err;
  };

  // Each run gets numbered .in, .out and .err files, so children started together never share
  // files. The program is run without a shell, so arguments such as "-name" or "" arrive exactly
  // as given.
  Started Start(const std::string& command, const Lines& args, const std::string& input) {
    const std::string base = dir_.path() + "/run" + std::to_string(++runs_);
    const std::string in = dir_.Write("run" + std::to_string(runs_) + ".in", input);
    const std::string program = std::string(MAILWEB_BINARY_DIR) + "/backend/" + command;
    std::vector<std::string> argv_text{command};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into argv_text. Both are built before fork and stay alive in the child until
    // execv.
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    Started s{-1, base + ".out", base + ".err"};
    s.pid = fork();
    // In the child, files 0 to 2 are redirected and the command replaces the process. If execv
    // fails, _exit(127) ends the child without running the test process's cleanup, and Finish then
    // reports 127.
    if (s.pid == 0) {
      int fd_in = open(in.c_str(), O_RDONLY);
      int fd_out = open(s.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int fd_err = open(s.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd_in, 0);
      dup2(fd_out, 1);
      dup2(fd_err, 2);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    return s;
  }

  // Blocks until that child ends. A child ended by a signal reports -1.
  static Result Finish(const Started& s) {
    int status = 0;
    waitpid(s.pid, &status, 0);
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(s.out);
    r.err = ReadFile(s.err);
    return r;
  }

  // Runs one command to completion, so calls made through Run are strictly ordered.
  Result Run(const std::string& command, const Lines& args, const std::string& input = "") {
    return Finish(Start(command, args, input));
  }

  // Runs a command that must succeed.
  Result Ok(const std::string& command, const Lines& args, const std::string& input = "") {
    Result r = Run(command, args, input);
    EXPECT_EQ(r.status, 0) << command << ": " << r.err;
    return r;
  }

  // owners is a comma-separated list. The "1001" passed last appears as field 9 of the list line.
  void CreateTeam(const std::string& name, const std::string& owners) { Ok("mm-create", {name, owners, "1001"}); }

  // Counts rows with a SQL query straight from the database.
  int64_t Count(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((dir_.path() + "/data/mailweb.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  }
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() + "/data/mailweb.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }

  TempDir dir_;
  // Counter that makes each run's file names unique within the test.
  int runs_ = 0;
};

TEST_F(ListCommandsTest, CreateConfigAndMembersShowInTheListLines) {
  CreateTeam("team", "taro@example.ac.jp");
  Lines lines = Ok("mm-lists", {}).OutLines();
  ASSERT_EQ(lines.size(), 1u);
  Lines f = Split(lines[0], '\t');
  ASSERT_EQ(f.size(), 11u) << lines[0];
  EXPECT_EQ(f[0], "team");
  EXPECT_EQ(f[1], "example.ac.jp");
  EXPECT_EQ(f[4], "taro@example.ac.jp");
  EXPECT_EQ(f[5], "");
  EXPECT_EQ(f[7], "any");
  EXPECT_EQ(f[8], "none");
  EXPECT_EQ(f[9], "1001");
  // The last field is a creation time. It varies between runs, so it is matched by pattern here
  // and left out of the exact comparison below.
  EXPECT_TRUE(RE2::FullMatch(f[10], R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")) << f[10];

  Ok("mm-config", {"team", "チーム", "研究室の連絡", "taro@example.ac.jp,Hanako@example.ac.jp",
                   "p@example.ac.jp,q@example.ac.jp", "15", "posters", "list"});
  Ok("mm-members", {"team"}, "+a@example.ac.jp\t山田 太郎\n+b@example.ac.jp\t\n+c@example.ac.jp\n");
  setenv("MAILWEB_LIST_DOMAIN", "lists.example.ac.jp", 1);
  lines = Ok("mm-lists", {"--owner", "hanako@EXAMPLE.ac.jp", "--members", "--check-exist", "team"}).OutLines();
  ASSERT_EQ(lines.size(), 4u);
  f = Split(lines[0], '\t');
  ASSERT_EQ(f.size(), 11u);
  EXPECT_EQ(Lines(f.begin(), f.end() - 1),
            (Lines{"team", "lists.example.ac.jp", "チーム", "研究室の連絡", "taro@example.ac.jp,Hanako@example.ac.jp",
                   "p@example.ac.jp,q@example.ac.jp", "15", "posters", "list", "1001"}));
  // A member added without a tab and one added with an empty name both come out with a trailing
  // tab and an empty name.
  EXPECT_EQ(Lines(lines.begin() + 1, lines.end()),
            (Lines{"a@example.ac.jp\t山田 太郎", "b@example.ac.jp\t", "c@example.ac.jp\t"}));
}

// The data directory is made with its parents on first use, for its owner
// alone; one that cannot be a directory fails with the reason.
TEST_F(ListCommandsTest, TheDataDirectoryIsMadeForItsOwnerOrFailsWithTheReason) {
  // Missing parents are created along with the data directory, and the mode is checked to be 0700.
  const std::string nested = dir_.path() + "/a/b/data";
  setenv("MAILWEB_DATA", nested.c_str(), 1);
  Ok("mm-lists", {});
  struct stat st {};
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  dir_.Write("file", "");
  // Both a regular file at the path and a path beneath a file must fail with status 1 and a
  // message naming the path.
  for (const std::string& blocked : {dir_.path() + "/file", dir_.path() + "/file/data"}) {
    setenv("MAILWEB_DATA", blocked.c_str(), 1);
    Result r = Run("mm-lists", {});
    EXPECT_EQ(r.status, 1) << blocked;
    EXPECT_EQ(r.FirstErrorLine(), "cannot make the data directory " + blocked + ": Not a directory");
  }
}

TEST_F(ListCommandsTest, OwnerSelectsListsWithAnyOfTheAddressesIgnoringCase) {
  CreateTeam("team", "taro@example.ac.jp");
  CreateTeam("club", "hanako@example.ac.jp");
  CreateTeam("both", "Hanako@example.ac.jp,taro@example.ac.jp");
  // Collects only the first field, the list name, of each line.
  auto names = [&](const Lines& args) {
    Lines out;
    for (const auto& line : Ok("mm-lists", args).OutLines()) out.push_back(Split(line, '\t')[0]);
    return out;
  };
  // With no filter every list is shown, in name order.
  EXPECT_EQ(names({}), (Lines{"both", "club", "team"}));
  EXPECT_EQ(names({"--owner", "taro@example.ac.jp"}), (Lines{"both", "team"}));
  // Several comma-separated addresses select lists owned by any of them, compared without case.
  EXPECT_EQ(names({"--owner", "nobody@x.jp,HANAKO@EXAMPLE.AC.JP"}), (Lines{"both", "club"}));
  EXPECT_EQ(names({"--owner", "t-yamada@example.ac.jp"}), Lines{});
  EXPECT_EQ(names({"--owner", ""}), Lines{});
}

TEST_F(ListCommandsTest, CheckExistAnswersNothingForMissingOrNotOwnedLists) {
  CreateTeam("team", "taro@example.ac.jp");
  // With --check-exist, a missing list or one not owned gives status 0 and no output. Without it,
  // naming such a list is an error with status 1. "TEAM" finds team.
  struct Case {
    Lines args;
    int status;
    bool output;
  } cases[] = {
      {{"--check-exist", "team"}, 0, true},
      {{"--check-exist", "TEAM"}, 0, true},
      {{"--check-exist", "nosuch"}, 0, false},
      {{"--check-exist", ""}, 0, false},
      {{"--owner", "hanako@example.ac.jp", "--check-exist", "team"}, 0, false},
      {{"--owner", "hanako@example.ac.jp", "--members", "--check-exist", "team"}, 0, false},
      {{"nosuch"}, 1, false},
      {{"--owner", "hanako@example.ac.jp", "team"}, 1, false},
      {{"team", "extra"}, 1, false},
      {{"--members"}, 1, false},
  };
  for (const auto& c : cases) {
    Result r = Run("mm-lists", c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(!r.out.empty(), c.output) << testing::PrintToString(c.args);
    if (c.status != 0) {
      EXPECT_NE(r.FirstErrorLine(), "") << testing::PrintToString(c.args);
    }
  }
}

TEST_F(ListCommandsTest, ArgumentsBeginningWithAHyphenAreData) {
  CreateTeam("-name", "-x@y.jp");
  Ok("mm-members", {"-name"}, "+-m@y.jp\t\n");
  Lines lines = Ok("mm-lists", {"--owner", "-x@y.jp", "--members", "--check-exist", "-name"}).OutLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Split(lines[0], '\t')[0], "-name");
  EXPECT_EQ(lines[1], "-m@y.jp\t");
  EXPECT_EQ(Ok("mm-lists", {"--owner", "-x@y.jp", "--check-exist", "-name"}).OutLines().size(), 1u);
  // Option words in the name's place are names.
  EXPECT_EQ(Ok("mm-lists", {"--check-exist", "--members"}).out, "");
  EXPECT_EQ(Ok("mm-lists", {"--check-exist", "--check-exist"}).out, "");
  Ok("mm-config", {"-name", "d", "e", "-x@y.jp", "", "5", "any", "none"});
  Ok("mm-delete", {"--archives", "-name"});
  EXPECT_EQ(Ok("mm-lists", {}).out, "");
}

TEST_F(ListCommandsTest, RefusedChangesFailWithAReasonAndChangeNothing) {
  CreateTeam("team", "taro@example.ac.jp");
  Ok("mm-members", {"team"}, "+a@example.ac.jp\tA\n");
  const std::string before = Ok("mm-lists", {"--members", "--check-exist", "team"}).out;
  // Every config case below differs from this valid call in exactly one argument.
  const Lines good_config = {"team", "d", "e", "taro@example.ac.jp", "", "5", "any", "none"};
  auto config_with = [&](size_t index, const std::string& value) {
    Lines args = good_config;
    args[index] = value;
    return args;
  };
  struct Case {
    const char* command;
    Lines args;
    std::string input;
  } cases[] = {
      {"mm-create", {"team", "taro@example.ac.jp", "1001"}, ""},
      {"mm-create", {"TEAM", "taro@example.ac.jp", "1001"}, ""},
      {"mm-create", {"a/b", "taro@example.ac.jp", "1001"}, ""},
      {"mm-create", {"", "taro@example.ac.jp", "1001"}, ""},
      {"mm-create", {"a b", "taro@example.ac.jp", "1001"}, ""},
      {"mm-create", {"new", "taro", "1001"}, ""},
      {"mm-create", {"new", "taro@example.ac.jp"}, ""},
      {"mm-config", config_with(0, "nosuch"), ""},
      {"mm-config", config_with(1, "tab\there"), ""},
      {"mm-config", config_with(2, "line\nbreak"), ""},
      {"mm-config", config_with(3, "taro"), ""},
      {"mm-config", config_with(3, "taro@example.ac.jp,"), ""},
      {"mm-config", config_with(4, "p@x.jp,bad"), ""},
      {"mm-config", config_with(5, "0"), ""},
      {"mm-config", config_with(5, "-1"), ""},
      {"mm-config", config_with(5, "abc"), ""},
      {"mm-config", config_with(5, ""), ""},
      {"mm-config", config_with(6, "all"), ""},
      {"mm-config", config_with(6, "Any"), ""},
      {"mm-config", config_with(7, "sender"), ""},
      {"mm-config", {"team", "d"}, ""},
      {"mm-delete", {"--archives", "nosuch"}, ""},
      {"mm-delete", {}, ""},
      {"mm-members", {"nosuch"}, "+b@example.ac.jp\t\n"},
      {"mm-members", {"team"}, "+b@example.ac.jp\t\n*c@example.ac.jp\n"},
      {"mm-members", {"team"}, "-a@example.ac.jp\n+no-at-sign\t\n"},
      {"mm-members", {}, ""},
  };
  for (const auto& c : cases) {
    Result r = Run(c.command, c.args, c.input);
    EXPECT_EQ(r.status, 1) << c.command << " " << testing::PrintToString(c.args);
    EXPECT_NE(r.FirstErrorLine(), "") << c.command << " " << testing::PrintToString(c.args);
  }
  // The list line and its members are unchanged, and no list named TEAM, a/b or new was added.
  EXPECT_EQ(Ok("mm-lists", {"--members", "--check-exist", "team"}).out, before);
  EXPECT_EQ(Ok("mm-lists", {}).OutLines().size(), 1u);
}

TEST_F(ListCommandsTest, MembersAreUniqueIgnoringCase) {
  CreateTeam("team", "taro@example.ac.jp");
  // Empty input is accepted and changes nothing.
  Ok("mm-members", {"team"}, "");
  Ok("mm-members", {"team"}, "+A@example.ac.jp\t最初\n+b@example.ac.jp\tB\n+a@EXAMPLE.ac.jp\t二度目\r\n\n");
  // Removal matches without case, and removing an address that is not a member is not an error.
  Ok("mm-members", {"team"}, "-B@EXAMPLE.AC.JP\n-nobody@example.ac.jp\n");
  // A tab inside the name is stored as a space.
  Ok("mm-members", {"team"}, "+c@example.ac.jp\tTab\tinside\n");
  EXPECT_EQ(Ok("mm-lists", {"--members", "--check-exist", "team"}).OutLines(),
            (Lines{Ok("mm-lists", {"team"}).OutLines()[0], "A@example.ac.jp\t最初", "c@example.ac.jp\tTab inside"}));
}

TEST_F(ListCommandsTest, ConcurrentMemberChangesAreAllApplied) {
  CreateTeam("team", "taro@example.ac.jp");
  std::vector<Started> started;
  // All six processes are started before any is waited for, so their writes overlap. 120 distinct
  // additions plus the list line means none were lost.
  for (int run = 0; run < 6; ++run) {
    std::string input;
    for (int i = 0; i < 20; ++i) input += "+m" + std::to_string(run) + "-" + std::to_string(i) + "@example.ac.jp\t\n";
    started.push_back(Start("mm-members", {"team"}, input));
  }
  for (const auto& s : started) {
    Result r = Finish(s);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(Ok("mm-lists", {"--members", "--check-exist", "team"}).OutLines().size(), 1u + 6 * 20);
}

TEST_F(ListCommandsTest, DeleteRemovesTheListWithEverythingKeptForIt) {
  CreateTeam("team", "taro@example.ac.jp");
  CreateTeam("club", "hanako@example.ac.jp");
  Ok("mm-config", {"team", "d", "e", "taro@example.ac.jp", "p@example.ac.jp", "5", "posters", "none"});
  Ok("mm-members", {"team"}, "+a@example.ac.jp\t\n");
  // The archive rows are inserted with SQL, one for each list, so deletion can be seen to touch
  // only its own list's rows.
  Exec("INSERT INTO list_archives (list_name, received_at, message) VALUES "
       "('team', '2024-04-01', 'hello'), ('club', '2024-04-01', 'keep')");

  Ok("mm-delete", {"--archives", "team"});
  EXPECT_EQ(Ok("mm-lists", {"--check-exist", "team"}).out, "");
  EXPECT_EQ(Count("SELECT count(*) FROM list_archives WHERE list_name = 'team'"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM list_archives"), 1);
  // Only club's owner row remains after team is deleted.
  EXPECT_EQ(Count("SELECT count(*) FROM list_owners"), 1);  // club's
  EXPECT_EQ(Count("SELECT count(*) FROM list_posters"), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM list_members"), 0);

  // Without --archives the archives stay; a new list of the name starts empty.
  Ok("mm-delete", {"club"});
  EXPECT_EQ(Count("SELECT count(*) FROM list_archives WHERE list_name = 'club'"), 1);
  CreateTeam("team", "hanako@example.ac.jp");
  EXPECT_EQ(Ok("mm-lists", {"--members", "--check-exist", "team"}).OutLines().size(), 1u);
}

TEST_F(ListCommandsTest, ReadingNeedsNoDatabaseYetAndWaitsForNoWriter) {
  // Listing works before any database file exists and prints nothing.
  EXPECT_EQ(Ok("mm-lists", {}).out, "");  // no database file yet
  CreateTeam("team", "taro@example.ac.jp");
  Ok("mm-members", {"team"}, "+a@example.ac.jp\tA\n");
  const Lines before = Ok("mm-lists", {"--members", "--check-exist", "team"}).OutLines();

  // A writer in the middle of its transaction: readers see the state before
  // it (a reader that took the write lock would wait for the busy timeout).
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((dir_.path() + "/data/mailweb.db").c_str(), &writer), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock and leaves the deletion uncommitted while the command
  // reads.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE; DELETE FROM list_members;", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(Ok("mm-lists", {"--members", "--check-exist", "team"}).OutLines(), before);
  // Rolling back discards the uncommitted deletion before the connection closes.
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
}

TEST_F(ListCommandsTest, AnOlderDatabaseIsBroughtUpToDateOnce) {
  CreateTeam("team", "taro@example.ac.jp");
  Ok("mm-members", {"team"}, "+b@example.ac.jp\tB\n+a@example.ac.jp\tA\n");
  // Removing the index makes the database lack it. The next command must create it again without
  // losing data.
  Exec("DROP INDEX list_members_in_order");
  EXPECT_EQ(Ok("mm-lists", {"--members", "--check-exist", "team"}).OutLines().size(), 3u);
  EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE name = 'list_members_in_order'"), 1);
  // Members come out in the order they were added (b before a), not sorted by address.
  EXPECT_EQ(Ok("mm-lists", {"--members", "--check-exist", "team"}).OutLines(),
            (Lines{Ok("mm-lists", {"team"}).OutLines()[0], "b@example.ac.jp\tB", "a@example.ac.jp\tA"}));
}

}  // namespace
