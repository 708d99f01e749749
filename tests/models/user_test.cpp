// The user directory adapter against fake user-db and user-vacant-name
// commands on PATH.
#include "models/user.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_backend.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace models {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::FakeBackend;
using Lines = std::vector<std::string>;

// PATH holding only an empty directory, so that no backend command can start.
class NoCommandsOnPath {
 public:
  // Saves PATH, or an empty string when it is unset, and points PATH at the empty temporary
  // directory; the destructor restores the saved value, so an unset PATH comes back set but empty.
  NoCommandsOnPath() : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") { setenv("PATH", dir_.path().c_str(), 1); }
  ~NoCommandsOnPath() { setenv("PATH", saved_.c_str(), 1); }

 private:
  // Declared before saved_, so the directory already exists when the constructor body points PATH
  // at it.
  testsupport::TempDir dir_;
  std::string saved_;
};

// `found` says whether parseUserLines returns a user; `uid` and `emails` are checked only when it
// does.
struct ParseCase {
  const char* name;
  Lines lines;
  bool found;
  std::string uid;
  Lines emails;
};

class ParseUserLinesTest : public ::testing::TestWithParam<ParseCase> {};

// The rows pin the parser's rules. Only the exact lowercase prefixes "mail: ",
// "mailAlternateAddress: " and "uid: " count. Primaries come before alternates in the result
// whatever the input order. A user exists only if some "mail:" line was seen, so alternates and a
// uid alone give nothing. The last uid wins. The value is everything after the single blank,
// spaces kept, so "mail: " yields one empty address while a bare "mail:" yields none.
TEST_P(ParseUserLinesTest, ReadsTheThreeKeysAndIgnoresTheRest) {
  const ParseCase& c = GetParam();
  auto user = parseUserLines(c.lines);
  ASSERT_EQ(user.has_value(), c.found);
  if (!c.found) return;
  EXPECT_EQ(user->UID, c.uid);
  EXPECT_EQ(user->Emails, c.emails);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUserLinesTest,
    ::testing::Values(
        ParseCase{"PrimariesThenAlternates",
                  {"uid: 1001", "mail: a@x.jp", "mailAlternateAddress: alt@x.jp", "mail: b@x.jp"},
                  true,
                  "1001",
                  {"a@x.jp", "b@x.jp", "alt@x.jp"}},
        ParseCase{"OnlyAlternatesAndUid", {"uid: 1001", "mailAlternateAddress: alt@x.jp"}, false, "", {}},
        ParseCase{"NoOutput", {}, false, "", {}},
        ParseCase{"MailWithoutUid", {"mail: a@x.jp"}, true, "", {"a@x.jp"}},
        ParseCase{"LaterUidWins", {"uid: 1", "mail: a@x.jp", "uid: 2"}, true, "2", {"a@x.jp"}},
        ParseCase{"OtherKeysIgnored",
                  {"cn: Taro", "mail:: x@x.jp", "Mail: y@x.jp", "UID: 9", "mailalternateaddress: z@x.jp", "",
                   "mail: a@x.jp"},
                  true,
                  "",
                  {"a@x.jp"}},
        ParseCase{"ValueKeptAsItStands", {"mail:  a@x.jp ", "uid: 10 01"}, true, "10 01", {" a@x.jp "}},
        ParseCase{"KeyAloneIsNoAddress", {"mail:", "uid:", "mail: a@x.jp"}, true, "", {"a@x.jp"}},
        ParseCase{"KeyAloneOnlyIsNotFound", {"mail:"}, false, "", {}},
        ParseCase{"EmptyValueAfterBlank", {"mail: "}, true, "", {""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Shell text for a fake user-db that prints a uid, one primary and one alternate address; the
// printf escapes are doubled inside the C++ literal.
constexpr const char* kTaroLines =
    "printf 'uid: 1001\\nmail: taro@example.ac.jp\\nmailAlternateAddress: t-yamada@example.ac.jp\\n'";

TEST(AuthenticateUserTest, PasswordGoesOnStandardInputOnlyByteForByte) {
  FakeBackend backend;
  backend.Install("user-db", kTaroLines);
  // A password with blanks, a colon, a tab and non-ASCII bytes must reach the command unchanged on
  // standard input and stay out of its arguments and the log. The name keeps its leading dash and
  // follows "--auth" as an argument of its own.
  const std::string password = "p a:ss\tw\xC3\xB6rd";
  testsupport::LogCapture log;

  std::optional<User> user;
  EXPECT_TRUE(AuthenticateUser("-taro", password, &user).ok());

  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->UID, "1001");
  EXPECT_THAT(user->Emails, ElementsAre("taro@example.ac.jp", "t-yamada@example.ac.jp"));
  auto runs = backend.Runs("user-db");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].args, ElementsAre("--auth", "-taro"));
  EXPECT_EQ(runs[0].input, password);
  EXPECT_FALSE(log.AnyHolds("p a:ss"));
}

// An empty name or password succeeds with no user, and no process starts at all.
TEST(AuthenticateUserTest, EmptyNameOrPasswordRunsNothing) {
  FakeBackend backend;
  backend.Install("user-db", kTaroLines);
  std::optional<User> user;
  EXPECT_TRUE(AuthenticateUser("", "secret", &user).ok());
  EXPECT_FALSE(user);
  EXPECT_TRUE(AuthenticateUser("taro", "", &user).ok());
  EXPECT_FALSE(user);
  EXPECT_THAT(backend.Runs(), IsEmpty());
}

// A "mail:" line is found whatever the status; without one, 0 and 1 are
// "not found" and every other end is a directory that could not be asked,
// for both lookups alike.
TEST(UserLookupTest, OutputThenExitStatusDecide) {
  struct Case {
    const char* script;  // nullptr: user-db is not on PATH
    bool found;
    std::string failure;  // "" when the directory answered
  } cases[] = {
      {kTaroLines, true, ""},
      {"printf 'uid: 1001\\nmail: taro@example.ac.jp\\n'; echo 'slow directory' >&2; exit 3", true, ""},
      {"exit 0", false, ""},
      {"exit 1", false, ""},
      {"echo 'no such entry' >&2; exit 1", false, ""},
      {"echo 'ldap: cannot connect' >&2; exit 2", false, "user-db failed: exit status 2: ldap: cannot connect"},
      {"exit 255", false, "user-db failed: exit status 255"},
      {"kill -KILL $$", false, "user-db failed: signal: Killed"},
      {nullptr, false, "user-db failed: exec: \"user-db\": No such file or directory"},
  };
  for (const Case& c : cases) {
    const std::string what = c.script ? c.script : "(missing)";
    FakeBackend backend;
    // Engaged only for the missing-command row, so PATH points at an empty directory just for that
    // row and is restored when the iteration ends.
    std::optional<NoCommandsOnPath> none;
    if (c.script) {
      backend.Install("user-db", c.script);
    } else {
      none.emplace();
    }
    std::optional<User> user;
    platform::Status s = AuthenticateUser("taro", "secret", &user);
    EXPECT_EQ(user.has_value(), c.found) << what;
    EXPECT_EQ(s.message(), c.failure) << what;
    EXPECT_EQ(s.ok(), c.failure.empty()) << what;
    // The user is set to a value first, so the lookup by address must clear it itself when nothing
    // is found.
    user = User{};
    s = GetUserByEmail("taro@example.ac.jp", &user);
    EXPECT_EQ(user.has_value(), c.found) << what;
    EXPECT_EQ(s.message(), c.failure) << what;
  }
}

TEST(GetUserByEmailTest, AddressIsTheOnlyArgumentAndNothingIsWritten) {
  FakeBackend backend;
  // The fake prints the user only when its first argument is exactly the address given below; any
  // other call ends with status 1, meaning not found. The leading "--" must therefore pass as a
  // plain, lone argument, with nothing on standard input.
  backend.Install("user-db", std::string("[ \"$1\" = '--x@example.ac.jp' ] && ") + kTaroLines + "; exit 1");

  std::optional<User> user;
  ASSERT_TRUE(GetUserByEmail("--x@example.ac.jp", &user).ok());
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->Emails.front(), "taro@example.ac.jp");
  EXPECT_TRUE(GetUserByEmail("nobody@example.ac.jp", &user).ok());
  EXPECT_FALSE(user);

  auto runs = backend.Runs("user-db");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_THAT(runs[0].args, ElementsAre("--x@example.ac.jp"));
  EXPECT_EQ(runs[0].input, "");
}

// Output is ignored. Status 0 means the name is free, while status 1 or any other failure, such as
// status 2 with an error message, counts as reserved. The name is the sole argument, leading dash
// intact, and standard input stays empty.
TEST(IsReservedNameTest, ExitStatusAloneDecides) {
  FakeBackend backend;
  backend.Install("user-vacant-name", "echo taken; exit 0");
  EXPECT_FALSE(IsReservedName("-team"));
  backend.Install("user-vacant-name", "exit 1");
  EXPECT_TRUE(IsReservedName("team"));
  backend.Install("user-vacant-name", "echo 'ldap: cannot connect' >&2; exit 2");
  EXPECT_TRUE(IsReservedName("team"));

  auto runs = backend.Runs("user-vacant-name");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_THAT(runs[0].args, ElementsAre("-team"));
  EXPECT_EQ(runs[0].input, "");
}

TEST(IsReservedNameTest, CommandThatCannotStartMeansReserved) {
  NoCommandsOnPath none;
  // A command that cannot start gives the same answer as a failing one: reserved.
  EXPECT_TRUE(IsReservedName("team"));
}

}  // namespace
}  // namespace models
