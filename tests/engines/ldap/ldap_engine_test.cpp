// user-db and user-vacant-name of the LDAP engine against a real slapd, and
// the site's sign-in through them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cookies.h"
#include "slapd_fixture.h"
#include "support/app_server.h"
#include "support/daemons.h"
#include "support/http.h"
#include "support/temp_dir.h"

namespace {

using testsupport::CommandResult;
using testsupport::RunCommand;

// Holds the engine's commands; the site tests also put it first on PATH so the server runs this
// user-db.
const std::string kBin = MAILWEB_BINARY_DIR "/engines/ldap";
// What user-db prints for taro, one attribute per line: uid, primary mail, then each alternate
// address in this order.
const std::string kTaroLines =
    "uid: taro\nmail: taro@example.ac.jp\nmailAlternateAddress: t-yamada@example.ac.jp\n"
    "mailAlternateAddress: shared@example.ac.jp\n";
const std::string kHanakoLines = "uid: hanako\nmail: hanako@example.ac.jp\nmailAlternateAddress: shared@example.ac.jp\n";

// One slapd serves the whole suite; SetUp rewrites engines.conf to the defaults before each test,
// so one test's extra settings never reach the next.
class LdapEngineTest : public testing::Test {
 protected:
  // Started once per suite, because making the certificate, loading the entries and starting slapd
  // all happen in the constructor.
  static void SetUpTestSuite() { slapd_ = new testsupport::Slapd(); }
  static void TearDownTestSuite() {
    delete slapd_;
    slapd_ = nullptr;
  }
  void SetUp() override {
    // A failed setup shows its setup error together with slapd's log.
    ASSERT_TRUE(slapd_->ready()) << slapd_->Log();
    slapd_->WriteSettings();
  }

  // Runs user-db with args and feeds input on standard input; with --auth that input is the
  // password.
  static CommandResult UserDb(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{kBin + "/user-db"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, input);
  }
  // Exit status 0 means the name is free, 1 that it is taken, 2 that the directory could not be
  // asked.
  static CommandResult Vacant(const std::string& name) { return RunCommand({kBin + "/user-vacant-name", name}); }

  static testsupport::Slapd* slapd_;
};

testsupport::Slapd* LdapEngineTest::slapd_ = nullptr;

// The passwords are the userPassword values of the fixture's entries; taro's holds a colon and a
// space, which must pass through untouched.
TEST_F(LdapEngineTest, SignsInWithTheRightPassword) {
  CommandResult r = UserDb({"--auth", "taro"}, "se:cret pw");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kTaroLines);
  r = UserDb({"--auth", "hanako"}, "hanako-pw");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kHanakoLines);
}

struct AuthRefusal {
  const char* name;
  const char* password;
  const char* reason;  // the first line of standard error
};

// Every refusal exits 1 with no output; only the empty password gives a reason, so a wrong
// password and an unknown name look the same. The names with *, ( and | would widen an LDAP filter
// if pasted in unescaped, and -taro looks like an option.
TEST_F(LdapEngineTest, RefusesWrongPasswordsUnknownNamesAndFilterTricks) {
  const AuthRefusal cases[] = {
      {"taro", "wrong", ""},
      {"taro", "se:cret pw\n", ""},  // the password is taken byte for byte
      {"taro", "hanako-pw", ""},
      {"taro", "", "empty password"},
      {"nobody", "se:cret pw", ""},
      {"", "se:cret pw", ""},
      {"x)(uid=*", "se:cret pw", ""},
      {"*", "se:cret pw", ""},
      {"*)(|(uid=*", "hanako-pw", ""},
      {"ta*", "se:cret pw", ""},
      {"-taro", "se:cret pw", ""},
  };
  for (const auto& c : cases) {
    CommandResult r = UserDb({"--auth", c.name}, c.password);
    EXPECT_EQ(r.status, 1) << c.name << " / " << c.password;
    EXPECT_EQ(r.out, "") << c.name << " / " << c.password;
    EXPECT_EQ(r.Reason(), c.reason) << c.name << " / " << c.password;
  }
}

// Both primary and alternate addresses find the user, in any letter case; wildcards and filter
// fragments find nobody, and a lone --auth with no name after it exits 1 with no output.
TEST_F(LdapEngineTest, FindsUsersByAnyOfTheirAddresses) {
  struct Case {
    const char* address;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"taro@example.ac.jp", 0, kTaroLines},
      {"T-Yamada@Example.AC.JP", 0, kTaroLines},
      {"hanako@example.ac.jp", 0, kHanakoLines},
      {"nobody@example.ac.jp", 1, ""},
      {"*", 1, ""},
      {"*@example.ac.jp", 1, ""},
      {"x)(mail=*", 1, ""},
      {"taro@example.ac.jp)(|(mail=*", 1, ""},
      {"--auth", 1, ""},
  };
  for (const auto& c : cases) {
    CommandResult r = UserDb({c.address});
    EXPECT_EQ(r.status, c.status) << c.address << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.address;
  }
  // Two users share an address: which one is meant cannot be told, so the
  // directory could not be asked.
  CommandResult r = UserDb({"shared@example.ac.jp"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.Reason(), "more than one directory entry has address shared@example.ac.jp");
}

// A name is taken when it equals, in any case, a uid or the local part of any address; the empty
// name counts as taken. tar, * and the filter fragment are free, so only exact matches count.
TEST_F(LdapEngineTest, NamesOfUsersAndLocalPartsAreTaken) {
  struct Case {
    const char* name;
    int status;  // 0 free, 1 taken
  };
  const Case cases[] = {
      {"taro", 1}, {"TARO", 1}, {"t-yamada", 1}, {"hanako", 1}, {"shared", 1}, {"", 1},
      {"team", 0}, {"tar", 0},  {"*", 0},        {"x)(uid=*", 0}, {"-x", 0},   {"example.ac.jp", 0},
  };
  for (const auto& c : cases) {
    CommandResult r = Vacant(c.name);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    // Taken or free, the command writes nothing to standard error.
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// A directory that cannot be asked exits 2, never 1 ("not found", "taken").
TEST_F(LdapEngineTest, FailuresExitTwoWithTheReason) {
  // FreePort gives a port with no listener, so the connection is refused.
  const std::string unreachable = "uri = ldap://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "\n";
  struct Case {
    std::string settings_extra;
    std::string reason_start;
  };
  // Each case breaks one setting: an unreachable server, a missing password file, an empty base,
  // StartTLS with an ldaps uri, and a timeout that is not a number.
  const Case cases[] = {
      {unreachable, "LDAP bind as cn=mailweb,ou=services,dc=example,dc=ac,dc=jp failed: Can't contact LDAP server"},
      {"bind_password_file = " + slapd_->dir() + "/missing\n", "[ldap] bind_password_file: cannot read secret file"},
      {"base = \n", "[ldap] base is not set"},
      {"start_tls = yes\nuri = ldaps://127.0.0.1:1\n", "[ldap] start_tls needs an ldap:// uri"},
      {"timeout = soon\n", "[ldap] timeout must be 1 to 3600 seconds"},
  };
  for (const auto& c : cases) {
    slapd_->WriteSettings(c.settings_extra);
    // All three commands read the same settings, so each must fail the same way: exit 2, no
    // output, the same reason.
    for (const CommandResult& r : {UserDb({"--auth", "taro"}, "se:cret pw"), UserDb({"taro@example.ac.jp"}),
                                   Vacant("team")}) {
      EXPECT_EQ(r.status, 2) << c.settings_extra;
      EXPECT_EQ(r.out, "");
      // Only the start of the reason is compared, so any text after it does not matter.
      EXPECT_EQ(r.Reason().substr(0, c.reason_start.size()), c.reason_start) << r.err;
    }
  }
}

TEST_F(LdapEngineTest, SpeaksTlsOnlyWithACheckedCertificate) {
  // The fixture's self-signed certificate is the only CA that can vouch for this slapd.
  const std::string ca = "ca_file = " + slapd_->certificate() + "\n";
  const std::string ldaps = "uri = ldaps://127.0.0.1:" + std::to_string(slapd_->tls_port()) + "\n";
  // Both routes to TLS, StartTLS on the plain port and ldaps on the TLS port, must sign taro in
  // once the CA is given.
  for (const std::string& settings : {"start_tls = yes\n" + ca, ldaps + ca}) {
    slapd_->WriteSettings(settings);
    CommandResult r = UserDb({"--auth", "taro"}, "se:cret pw");
    EXPECT_EQ(r.status, 0) << settings << r.err;
    EXPECT_EQ(r.out, kTaroLines) << settings;
  }
  // Without the CA file the self-signed certificate is not trusted: no
  // fallback to plain text.
  const std::string start_tls_failed = "StartTLS with ldap://127.0.0.1:" + std::to_string(slapd_->port()) + " failed";
  struct Case {
    std::string settings;
    std::string reason_start;
  };
  // No CA, or a file that is not a certificate (the LDIF), makes StartTLS fail; ldaps without the
  // CA fails at the bind.
  const Case cases[] = {
      {"start_tls = yes\n", start_tls_failed},
      {"start_tls = yes\nca_file = " + slapd_->dir() + "/entries.ldif\n", start_tls_failed},
      {ldaps, "LDAP bind as cn=mailweb"},
  };
  for (const auto& c : cases) {
    slapd_->WriteSettings(c.settings);
    CommandResult r = UserDb({"--auth", "taro"}, "se:cret pw");
    EXPECT_EQ(r.status, 2) << c.settings;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.Reason().substr(0, c.reason_start.size()), c.reason_start) << r.err;
  }
}

TEST_F(LdapEngineTest, ServicePasswordFileMustBeTheOwnersAlone) {
  const std::string path = slapd_->dir() + "/service.pass";
  ::chmod(path.c_str(), 0640);
  CommandResult r = UserDb({"taro@example.ac.jp"});
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.Reason().find("chmod 600"), std::string::npos) << r.err;
}

TEST_F(LdapEngineTest, WithoutTheServiceBindTheDirectoryShowsNothing) {
  // Anonymous searches may read nothing here, not even the base: proof that
  // the lookups above ran with the service account's rights. A base that
  // cannot be read is a directory that could not be asked (2), never every
  // user "not found" (1).
  slapd_->WriteSettings("bind_dn = \n");
  CommandResult r = UserDb({"taro@example.ac.jp"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.Reason(), "LDAP search failed: No such object");
}

// The session the browser holds, as the server signed it.
std::map<std::string, std::string> SessionMap(const testsupport::Browser& b, const testsupport::AppServer& app) {
  // Returns an empty map when no session can be read, so each lookup gives "" as for a signed-out
  // browser.
  std::map<std::string, std::string> session;
  auto pairs = testsupport::ReadSession(b, app);
  if (!pairs) return session;
  // Copies the pairs into a map; for a repeated key the last value wins.
  for (const auto& [k, v] : *pairs) session[k] = v;
  return session;
}

// The site on the LDAP engine: sign-in through the login form.
TEST_F(LdapEngineTest, SiteSignsInThroughTheDirectory) {
  testsupport::PathPrepend path(kBin);
  // app.portal.url is where a successful sign-in redirects, which is why the expected location is
  // "/".
  testsupport::AppServer app{{{"app.portal.url", "/"}}};
  struct Case {
    const char* name;
    const char* password;
    bool signed_in;
  };
  const Case cases[] = {
      {"taro", "se:cret pw", true}, {"hanako", "hanako-pw", true}, {"taro", "wrong", false},
      {"taro", "", false},          {"x)(uid=*", "se:cret pw", false}, {"*", "hanako-pw", false},
  };
  for (const auto& c : cases) {
    // A fresh Browser for each case, so no session cookie carries over from the case before.
    testsupport::Browser b(app.port());
    testsupport::Response r = b.Post("/login", {{"username", c.name}, {"password", c.password}});
    EXPECT_EQ(r.status, 302) << c.name;
    EXPECT_EQ(r.location, c.signed_in ? "/" : "/login") << c.name << " / " << c.password;
    std::map<std::string, std::string> session = SessionMap(b, app);
    EXPECT_EQ(session["auth_uid"], c.signed_in ? c.name : "") << c.name;
    EXPECT_EQ(session["auth_email"], c.signed_in ? std::string(c.name) + "@example.ac.jp" : "") << c.name;
  }
  testsupport::Browser b(app.port());
  b.Post("/login", {{"username", "taro"}, {"password", "se:cret pw"}});
  // auth_emails joins the primary address and then the alternates with commas, in the order
  // kTaroLines shows.
  EXPECT_EQ(SessionMap(b, app)["auth_emails"], "taro@example.ac.jp,t-yamada@example.ac.jp,shared@example.ac.jp");
}

// The site tells a directory it cannot reach from a wrong password: the
// "service unavailable" page, and nothing counted toward the throttle.
TEST_F(LdapEngineTest, SiteAnswersUnavailableWhenTheDirectoryCannotBeReached) {
  testsupport::PathPrepend path(kBin);
  // With auth.throttle.account at 1, a single counted failure would block taro, so the final
  // successful sign-in shows the three 503s were not counted.
  testsupport::AppServer app{{{"app.portal.url", "/"}, {"auth.throttle.account", "1"}}};
  // Points the engine at a port with no listener until the default settings are written back.
  slapd_->WriteSettings("uri = ldap://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "\n");
  for (int i = 0; i < 3; ++i) {
    testsupport::Browser b(app.port());
    testsupport::Response r = b.Post("/login", {{"username", "taro"}, {"password", "se:cret pw"}});
    EXPECT_EQ(r.status, 503) << r.body;
    // The check is for the sign-in-unavailable text of the 503 page, not the wrong-password
    // message.
    EXPECT_TRUE(r.Has("現在サインインできません")) << r.body;
    EXPECT_EQ(SessionMap(b, app)["auth_uid"], "");
  }
  slapd_->WriteSettings();
  testsupport::Browser b(app.port());
  testsupport::Response r = b.Post("/login", {{"username", "taro"}, {"password", "se:cret pw"}});
  EXPECT_EQ(r.location, "/");
  EXPECT_EQ(SessionMap(b, app)["auth_uid"], "taro");
}

// The directory takes taro's name with blanks around it, in full width or
// any case; the throttle counts every such name as taro, so none of them
// signs in while taro is blocked, and guesses under them block taro.
TEST_F(LdapEngineTest, EveryNameTheDirectoryTakesForTaroIsThrottledAsTaro) {
  testsupport::PathPrepend path(kBin);
  // With auth.throttle.account at 3, the three guesses below, each under a different form of the
  // name, are enough to block taro.
  testsupport::AppServer app{{{"app.portal.url", "/"}, {"auth.throttle.account", "3"}, {"auth.throttle.address", "0"}}};
  // Leading and trailing ASCII spaces, full-width letters, a trailing ideographic space (U+3000)
  // and upper case.
  const std::vector<std::string> variants = {" taro", "taro ", "ｔａｒｏ", "taro\u3000", "TARO"};
  for (const std::string& name : variants) {
    testsupport::Browser b(app.port());
    b.Post("/login", {{"username", name}, {"password", "se:cret pw"}});
    EXPECT_EQ(SessionMap(b, app)["auth_uid"], "taro") << "the directory takes \"" << name << "\" for taro";
    // Signs out so the next variant starts from a signed-out session.
    b.Get("/logout");
  }
  for (const std::string& name : {std::string("ｔａｒｏ"), std::string(" TARO"), std::string("taro\u3000")}) {
    testsupport::Browser guesser(app.port());
    guesser.Post("/login", {{"username", name}, {"password", "guess"}});
  }
  // After the guesses, even the right password under each variant is sent back to /login with the
  // blocked message.
  for (const std::string& name : variants) {
    testsupport::Browser b(app.port());
    testsupport::Response r = b.Post("/login", {{"username", name}, {"password", "se:cret pw"}});
    EXPECT_EQ(r.location, "/login") << name;
    EXPECT_TRUE(b.Get("/login").Has("サインインの失敗が続いたため")) << name;
    EXPECT_EQ(SessionMap(b, app)["auth_uid"], "") << name;
  }
  // A NUL would end the name on user-db's command line: never asked.
  testsupport::Browser b(app.port());
  // The explicit length of 8 keeps all of "hanako", the NUL and the "x"; without it the string
  // would stop at the NUL.
  b.Post("/login", {{"username", std::string("hanako\0x", 8)}, {"password", "hanako-pw"}});
  EXPECT_EQ(SessionMap(b, app)["auth_uid"], "");
}

}  // namespace
