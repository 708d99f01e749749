// The local directory commands user-db, user-vacant-name and mailweb-admin,
// run as built, each test on a fresh data directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/accounts.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using ::testing::HasSubstr;
using testsupport::ReadFile;
using testsupport::TempDir;

// What one run left behind: its exit status, which stays -1 when the spawn failed or the child did
// not exit normally, and everything it wrote to standard output and error, read back from files.
struct Outcome {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

// The user-db output expected for each account SetUp adds: the uid, the primary mail and then each
// alternate address, one "key: value" line each.
constexpr const char* kTaroLines =
    "uid: 1001\nmail: taro@example.ac.jp\nmailAlternateAddress: t-yamada@example.ac.jp\n";
constexpr const char* kHanakoLines = "uid: 1002\nmail: hanako@example.ac.jp\n";

class AccountsTest : public ::testing::Test {
 protected:
  // Taro's password is given with a trailing line feed, yet the auth test accepts "secret pw" and
  // rejects "secret pw\n", so mailweb-admin is expected to drop the line end while user-db --auth
  // compares the input as it stands. Either ASSERT failing stops the test.
  void SetUp() override {
    ASSERT_EQ(Admin({"user-add", "taro", "1001", "taro@example.ac.jp", "t-yamada@example.ac.jp"}, "secret pw\n")
                  .status,
              0);
    ASSERT_EQ(Admin({"user-add", "hanako", "1002", "hanako@example.ac.jp"}, "hanako-pw").status, 0);
  }

  // Runs backend command `command` with `args` and `input` on its standard
  // input, with MAILWEB_DATA set to `data_dir`.
  Outcome Run(const std::string& command, const std::vector<std::string>& args, const std::string& input = "",
              const std::string& data_dir = "") const {
    // Standard input comes from a file, so the test never blocks writing to a child, and output
    // and error go to files truncated on every run and read back after the wait.
    std::string in = io_.Write("in", input);
    std::string out = io_.path() + "/out", err = io_.path() + "/err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Runs the built binary by its full path, so no PATH lookup is involved.
    std::string path = std::string(MAILWEB_BINARY_DIR) + "/backend/" + command;
    std::vector<std::string> texts{path};
    texts.insert(texts.end(), args.begin(), args.end());
    // The child gets the test's own environment with exactly one MAILWEB_DATA entry in front: the
    // given directory, or the fixture's own when data_dir is empty; any inherited entry starting
    // with that name is dropped.
    std::vector<std::string> env{"MAILWEB_DATA=" + (data_dir.empty() ? data_.path() : data_dir)};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("MAILWEB_DATA=", 0) != 0) env.emplace_back(*e);
    }
    // The char pointers point into the strings of `v`, so texts and env must stay alive until
    // posix_spawn returns.
    auto pointers = [](std::vector<std::string>& v) {
      std::vector<char*> p;
      for (auto& s : v) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    std::vector<char*> argv = pointers(texts), envp = pointers(env);
    Outcome o;
    pid_t pid;
    // posix_spawn reports failure through its return value; the Outcome is then returned with
    // status -1 and no output.
    int rc = posix_spawn(&pid, path.c_str(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) {
      ADD_FAILURE() << "cannot run " << path;
      return o;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    return o;
  }
  Outcome Admin(const std::vector<std::string>& args, const std::string& input = "") const {
    return Run("mailweb-admin", args, input);
  }
  Outcome Auth(const std::string& name, const std::string& password) const {
    return Run("user-db", {"--auth", name}, password);
  }
  Outcome ByAddress(const std::string& address) const { return Run("user-db", {address}); }
  // Only the exit status counts here: 0 for a free name, 1 for a taken one, as the cases below
  // expect.
  int Vacant(const std::string& name) const { return Run("user-vacant-name", {name}).status; }

  void ExpectNotFound(const Outcome& o, const std::string& what) const {
    EXPECT_EQ(o.status, 1) << what;  // an answer: 2 and more mean "could not ask"
    EXPECT_EQ(o.out, "") << what;
    EXPECT_EQ(o.err, "") << what;  // not finding is no failure
  }

  TempDir data_;
  TempDir io_;
};

// Only the exact name and password authenticate: a trailing line feed, a shorter password, other
// letter case, an empty password, another user's password, "Taro", an unknown name and the empty
// name all give the plain not-found answer.
TEST_F(AccountsTest, AuthPrintsTheUserOnlyForTheExactPassword) {
  Outcome o = Auth("taro", "secret pw");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, kTaroLines);
  EXPECT_EQ(Auth("hanako", "hanako-pw").out, kHanakoLines);

  struct Case {
    const char* name;
    const char* password;
  };
  for (const Case& c : {Case{"taro", "secret pw\n"}, Case{"taro", "secret"}, Case{"taro", "SECRET PW"},
                        Case{"taro", ""}, Case{"taro", "hanako-pw"}, Case{"Taro", "secret pw"},
                        Case{"nobody", "secret pw"}, Case{"", "secret pw"}}) {
    ExpectNotFound(Auth(c.name, c.password), std::string(c.name) + "/" + c.password);
  }
}

// Primary and alternate addresses are matched without regard to letter case, but only whole; a
// bare name, a uid, a truncated domain and the empty string are not found.
TEST_F(AccountsTest, AddressLookupIgnoresCase) {
  EXPECT_EQ(ByAddress("T-YAMADA@Example.AC.JP").out, kTaroLines);
  EXPECT_EQ(ByAddress("taro@example.ac.jp").out, kTaroLines);
  Outcome o = ByAddress("hanako@example.ac.jp");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, kHanakoLines);
  for (const char* address : {"nobody@example.ac.jp", "taro", "1001", "t-yamada@example.ac", ""}) {
    ExpectNotFound(ByAddress(address), address);
  }
}

TEST_F(AccountsTest, ArgumentsFromUsersAreDataEvenWithALeadingDash) {
  ASSERT_EQ(Admin({"address-add", "taro", "-t@example.ac.jp"}).status, 0);
  EXPECT_EQ(ByAddress("-t@example.ac.jp").out, std::string(kTaroLines) + "mailAlternateAddress: -t@example.ac.jp\n");
  // The new address makes its local part "-t" a taken name, while "--help" is checked as an
  // ordinary free name rather than taken as an option.
  EXPECT_EQ(Vacant("-t"), 1);
  EXPECT_EQ(Vacant("--help"), 0);
  // Only exactly "--auth NAME" is the password form.
  ExpectNotFound(ByAddress("--help"), "--help");
  ExpectNotFound(ByAddress("--auth"), "--auth alone");
  ExpectNotFound(Auth("--help", "secret pw"), "--auth --help");
  ExpectNotFound(Auth("-t@example.ac.jp", "secret pw"), "--auth address");

  // A third argument after "--auth NAME" is a usage error (exit 2), not a not-found answer.
  Outcome extra = Run("user-db", {"--auth", "taro", "x"}, "secret pw");
  EXPECT_EQ(extra.status, 2);
  EXPECT_EQ(extra.out, "");
  EXPECT_THAT(extra.err, HasSubstr("usage"));
}

TEST_F(AccountsTest, NameIsTakenByAnAccountUidOrLocalPart) {
  struct Case {
    const char* name;
    int status;
  };
  // A name is taken when it matches an account name, a uid or the local part of an address, in any
  // letter case, and the empty name counts as taken; a prefix, a suffixed name and parts of the
  // domain stay free.
  for (const Case& c : {Case{"taro", 1}, Case{"TARO", 1}, Case{"1001", 1}, Case{"t-yamada", 1}, Case{"T-Yamada", 1},
                        Case{"hanako", 1}, Case{"", 1}, Case{"tar", 0}, Case{"taro2", 0}, Case{"example", 0},
                        Case{"example.ac.jp", 0}, Case{"team", 0}}) {
    EXPECT_EQ(Vacant(c.name), c.status) << c.name;
  }
}

// A directory that cannot be asked exits 2 with a one-line reason, never 1
// (user-db's "not found", user-vacant-name's "taken") nor 0.
TEST_F(AccountsTest, FailuresExitTwoWithOneLineReason) {
  // A regular file given as MAILWEB_DATA, so the data directory cannot be opened.
  std::string not_a_dir = io_.Write("file", "x");
  struct Case {
    const char* command;
    std::vector<std::string> args;
    std::string data;  // MAILWEB_DATA; "" for the test's own
    const char* reason;
  };
  for (const Case& c : {Case{"user-vacant-name", {"team"}, not_a_dir, "data directory"},
                        Case{"user-db", {"taro@example.ac.jp"}, not_a_dir, "data directory"},
                        Case{"user-db", {"--auth", "taro"}, not_a_dir, "data directory"},
                        Case{"user-vacant-name", {}, "", "usage"},
                        Case{"user-db", {}, "", "usage"}}) {
    Outcome o = Run(c.command, c.args, "secret pw", c.data);
    const std::string what = std::string(c.command) + " " + testing::PrintToString(c.args);
    EXPECT_EQ(o.status, 2) << what;
    EXPECT_EQ(o.out, "") << what;
    ASSERT_FALSE(o.err.empty()) << what;
    // The single line feed must be the last byte, so the reason is exactly one line.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
    EXPECT_THAT(o.err, HasSubstr(c.reason)) << what;
  }
}

TEST_F(AccountsTest, PasswordIsStoredOnlyAsAHash) {
  std::string db_path = data_.path() + "/mailweb.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT password_hash FROM accounts WHERE name = 'taro'", -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  std::string hash = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  sqlite3_finalize(s);
  sqlite3_close(db);
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  // Unknown names are verified against the dummy hash, which must cost what
  // a stored hash costs: the same algorithm, memory and passes.
  const std::string dummy = backend::accounts::DummyHash();
  // The dummy hash must match the stored one up to the first "$" found from offset 30 on, and must
  // need no rehash at libsodium's interactive limits.
  EXPECT_EQ(dummy.substr(0, dummy.find("$", 30)), hash.substr(0, hash.find("$", 30))) << dummy << " " << hash;
  EXPECT_EQ(crypto_pwhash_str_needs_rehash(dummy.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                           crypto_pwhash_MEMLIMIT_INTERACTIVE),
            0);

  // No file in the data directory may contain the plain password, and every one must grant nothing
  // to group or others.
  for (const auto& file : std::filesystem::directory_iterator(data_.path())) {
    EXPECT_EQ(ReadFile(file.path().string()).find("secret pw"), std::string::npos) << file.path();
    // Even the hashes are for the owner's eyes only.
    auto others = std::filesystem::perms::group_all | std::filesystem::perms::others_all;
    EXPECT_EQ(file.status().permissions() & others, std::filesystem::perms::none) << file.path();
  }
}

TEST_F(AccountsTest, AdminChangesPasswordsAndAddresses) {
  EXPECT_EQ(Admin({"user-passwd", "taro"}, "new:pw").status, 0);
  ExpectNotFound(Auth("taro", "secret pw"), "old password");
  EXPECT_EQ(Auth("taro", "new:pw").out, kTaroLines);

  EXPECT_EQ(Admin({"address-add", "hanako", "h.sato@example.ac.jp"}).status, 0);
  EXPECT_EQ(ByAddress("H.Sato@example.ac.jp").out, std::string(kHanakoLines) + "mailAlternateAddress: h.sato@example.ac.jp\n");
  EXPECT_EQ(Admin({"address-del", "H.SATO@example.ac.jp"}).status, 0);
  ExpectNotFound(ByAddress("h.sato@example.ac.jp"), "removed address");

  // Deleting a primary address is refused with a reason that says so, and lookup still finds the
  // account by it.
  Outcome primary = Admin({"address-del", "hanako@example.ac.jp"});
  EXPECT_NE(primary.status, 0);
  EXPECT_THAT(primary.err, HasSubstr("primary"));
  EXPECT_EQ(ByAddress("hanako@example.ac.jp").out, kHanakoLines);

  Outcome list = Admin({"user-list"});
  EXPECT_EQ(list.status, 0);
  // One tab-separated line per account, hanako before taro though taro was added first, with an
  // empty last field when there is no alternate address.
  EXPECT_EQ(list.out,
            "hanako\t1002\thanako@example.ac.jp\t\n"
            "taro\t1001\ttaro@example.ac.jp\tt-yamada@example.ac.jp\n");
}

TEST_F(AccountsTest, AdminRefusesBadOrTakenValuesAndChangesNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* reason;
  };
  // Each refusal exits 1 with its reason on standard error: a name, uid or address already used in
  // any letter case, an empty or line-feed-only password, a name starting with a dash, a malformed
  // address, or an unknown account.
  for (const Case& c : {
           Case{{"user-add", "TARO", "2001", "x@example.ac.jp"}, "pw", "taken"},
           Case{{"user-add", "jiro", "1001", "x@example.ac.jp"}, "pw", "taken"},
           Case{{"user-add", "jiro", "2001", "Taro@Example.ac.jp"}, "pw", "taken"},
           Case{{"user-add", "jiro", "2001", "x@example.ac.jp", "HANAKO@example.ac.jp"}, "pw", "taken"},
           Case{{"user-add", "jiro", "2001", "x@example.ac.jp"}, "", "empty password"},
           Case{{"user-add", "jiro", "2001", "x@example.ac.jp"}, "\n", "empty password"},
           Case{{"user-add", "-jiro", "2001", "x@example.ac.jp"}, "pw", "invalid account name"},
           Case{{"user-add", "jiro", "2001", "no-at-sign"}, "pw", "invalid address"},
           Case{{"user-add", "jiro", "2001", "a b@example.ac.jp"}, "pw", "invalid address"},
           Case{{"user-passwd", "nobody"}, "pw", "no account"},
           Case{{"user-passwd", "Taro"}, "pw", "no account"},
           Case{{"address-add", "nobody", "x@example.ac.jp"}, "", "no account"},
           Case{{"address-add", "hanako", "T-YAMADA@example.ac.jp"}, "", "taken"},
           Case{{"address-del", "nobody@example.ac.jp"}, "", "no account"},
           Case{{"user-del", "nobody"}, "", "no account"},
       }) {
    Outcome o = Admin(c.args, c.input);
    EXPECT_EQ(o.status, 1) << c.args[0] << " " << c.args[1];
    EXPECT_THAT(o.err, HasSubstr(c.reason)) << c.args[0] << " " << c.args[1];
  }
  // After all the refusals, the list, the free names and taro's password are as SetUp left them,
  // so no refused command changed anything.
  EXPECT_EQ(Admin({"user-list"}).out,
            "hanako\t1002\thanako@example.ac.jp\t\n"
            "taro\t1001\ttaro@example.ac.jp\tt-yamada@example.ac.jp\n");
  EXPECT_EQ(Vacant("jiro"), 0);
  EXPECT_EQ(Vacant("x"), 0);
  EXPECT_EQ(Auth("taro", "secret pw").out, kTaroLines);

  // Wrong argument counts and an unknown subcommand exit 2 with the usage text, apart from the
  // exit 1 of a refused value.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"user-add", "jiro", "2001"}, {"user-del"}, {"user-list", "x"}, {"passwd", "taro"}}) {
    Outcome o = Admin(args);
    EXPECT_EQ(o.status, 2);
    EXPECT_THAT(o.err, HasSubstr("usage: mailweb-admin"));
  }
}

TEST_F(AccountsTest, RemovedAccountFreesItsNameAndAddresses) {
  EXPECT_EQ(Admin({"user-del", "taro"}).status, 0);
  ExpectNotFound(Auth("taro", "secret pw"), "removed account");
  ExpectNotFound(ByAddress("t-yamada@example.ac.jp"), "removed address");
  // Deleting taro frees his name, his uid and the local part of his alternate address.
  for (const char* name : {"taro", "1001", "t-yamada"}) EXPECT_EQ(Vacant(name), 0) << name;
  EXPECT_EQ(Admin({"user-add", "taro", "1001", "taro@example.ac.jp"}, "again").status, 0);
  // The new account has no alternate address, so user-db prints no mailAlternateAddress line.
  EXPECT_EQ(Auth("taro", "again").out, "uid: 1001\nmail: taro@example.ac.jp\n");
}

}  // namespace
