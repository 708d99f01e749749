// The sign-in gate and App.Login, App.LoginDo, App.Logout through real HTTP,
// in form mode and in HTTP Basic mode, with a fake user-db.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "platform/base64.h"
#include "platform/cookies.h"
#include "support/app_server.h"
#include "support/fake_backend.h"
#include "support/log_capture.h"

namespace controllers {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::AppServer;
using testsupport::Browser;
using testsupport::FakeBackend;
using testsupport::LogCapture;
using testsupport::Response;
using Map = std::map<std::string, std::string>;

// Where sign-in and sign-out go when no local URL was remembered.
constexpr const char* kPortal = "https://portal.example.ac.jp/";
constexpr const char* kTaroPassword = "se:cret";  // a colon: everything after the first one is the password
// No account in kUserDB accepts this password.
constexpr const char* kWrongPassword = "wr0ng-pw";
// The error the flash carries after a failed password check; pages are searched for it.
constexpr const char* kBadLogin = "アカウント名またはパスワードが違います。";

// taro and hanako, each with one password, compared byte for byte.
constexpr const char* kUserDB = R"(pw=$(cat "$FAKE_STDIN"; printf x); pw=${pw%x}
case "$1|$2|$pw" in
  "--auth|taro|se:cret") printf 'uid: 1001\nmail: taro@example.ac.jp\nmailAlternateAddress: t-yamada@example.ac.jp\n' ;;
  "--auth|hanako|hanako-pw") printf 'uid: 1002\nmail: hanako@example.ac.jp\n' ;;
  *) exit 1 ;;
esac)";

// std::map's range constructor keeps the first value of a repeated key, so duplicated keys in
// pairs collapse to one.
Map ToMap(const platform::Pairs& pairs) { return Map(pairs.begin(), pairs.end()); }

// The session the browser holds, as the server signed it.
Map SessionOf(const Browser& b, const AppServer& app) {
  // No session cookie gives an empty map, which tests compare against to mean nothing is stored.
  auto it = b.cookies.find(app.site().session_cookie);
  if (it == b.cookies.end()) return {};
  auto pairs = testsupport::ReadSession(b, app);
  // A cookie whose signature fails becomes one "(bad signature)" entry holding the raw value, so
  // comparisons fail and show the cookie.
  if (!pairs) return {{"(bad signature)", it->second}};
  return ToMap(*pairs);
}

Map FlashOf(const Browser& b, const AppServer& app) {
  // Reads the flash that is bound to this browser's session.
  return ToMap(testsupport::ReadBoundCookie(b, app, app.site().flash_cookie));
}

void SetSession(Browser& b, const AppServer& app, const platform::Pairs& session) {
  // Signs the pairs as the server would, so a test can start from a chosen session without a
  // sign-in.
  testsupport::WriteSession(b, app, session);
}

// What taro's sign-in leaves when no URL was remembered; auth_emails joins both of his addresses
// from kUserDB with a comma.
const Map kTaroSession{{"auth_id", "taro"},
                       {"auth_uid", "1001"},
                       {"auth_email", "taro@example.ac.jp"},
                       {"auth_emails", "taro@example.ac.jp,t-yamada@example.ac.jp"}};

// Keeps only the four identity keys, so a session holding just login or logout compares as empty.
Map Identity(const Map& session) {
  Map out;
  for (const char* key : {"auth_id", "auth_uid", "auth_email", "auth_emails"}) {
    if (auto it = session.find(key); it != session.end()) out.insert(*it);
  }
  return out;
}

// "Basic " and the credentials in standard base64 with padding.
httplib::Headers Basic(std::string_view credentials) {
  // The URL-safe alphabet differs from the standard one only in - and _, which are turned back
  // into + and /. Padding then fills to a multiple of four: "hanako:hanako-pw" is 16 bytes, which
  // encode to 22 characters, so two = follow.
  std::string text = platform::Base64UrlEncode(credentials);
  for (char& ch : text) {
    if (ch == '-') ch = '+';
    if (ch == '_') ch = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  return {{"Authorization", "Basic " + text}};
}

std::string Header(const Response& r, const std::string& name) {
  auto it = r.headers.find(name);
  // An absent header reads as "", so a test can require "" for a header that must not be sent.
  return it == r.headers.end() ? std::string() : it->second;
}

// Nothing a password was given as appears in an argument list or the log.
void ExpectNoPasswordLeaked(const FakeBackend& backend, const LogCapture& log) {
  // Passwords go to user-db on standard input, which this does not search; only the log and every
  // argument of every run are checked.
  for (const char* password : {kTaroPassword, kWrongPassword, "hanako-pw"}) {
    EXPECT_FALSE(log.AnyHolds(password)) << password;
    for (const auto& run : backend.Runs()) {
      for (const auto& arg : run.args) EXPECT_EQ(arg.find(password), std::string::npos) << arg;
    }
  }
}

// ---------------------------------------------------------------- form mode

class FormSignInTest : public ::testing::Test {
 protected:
  // The fixture's site sets a portal URL, so a redirect to the portal can be told apart from one
  // to /.
  FormSignInTest() { backend.Install("user-db", kUserDB); }
  FakeBackend backend;
  AppServer app{{{"app.portal.url", kPortal}}};
  Browser b{app.port()};
};

TEST_F(FormSignInTest, RemembersTheRequestAndReturnsToItAfterSignIn) {
  // Signed out, any page redirects to /login, and the session keeps the requested path and query
  // exactly, percent escapes included.
  Response r = b.Get("/members/team?x=1&y=a%20b");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/login");
  EXPECT_EQ(SessionOf(b, app), (Map{{"login", "/members/team?x=1&y=a%20b"}}));

  r = b.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}});
  EXPECT_EQ(r.status, 302);
  // The test client percent-decodes Location; the session above holds the URL as sent.
  EXPECT_EQ(r.location, "/members/team?x=1&y=a b");
  Map expected = kTaroSession;
  expected["login"] = "/members/team?x=1&y=a%20b";
  EXPECT_EQ(SessionOf(b, app), expected);

  // user-db gets the name as an argument and the password only on standard input.
  auto runs = backend.Runs("user-db");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].args, ElementsAre("--auth", "taro"));
  EXPECT_EQ(runs[0].input, kTaroPassword);

  // Signed in: the gate lets requests through and hands the identity to the page.
  r = b.Get("/login");
  // Signed in, /login answers 200 and shows the uid and address from the session.
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.Has("title=\"uid 1001\">taro@example.ac.jp</span>")) << r.body;
}

TEST_F(FormSignInTest, SignInPageWithQueryIsRememberedAndShownWithout) {
  // The sign-in page itself, asked with a query, is remembered and then served from the plain
  // /login.
  Response r = b.Get("/login?lang=en");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/login");
  EXPECT_EQ(SessionOf(b, app).at("login"), "/login?lang=en");

  r = b.Get("/login");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.Has("action=\"/login\""));
  EXPECT_TRUE(r.Has("name=\"username\""));
  EXPECT_TRUE(r.Has("name=\"password\""));
  // Signed out: no menu and no sign-out link.
  EXPECT_FALSE(r.Has("/logout"));
}

TEST_F(FormSignInTest, SubtitleFollowsTheRememberedUrl) {
  struct Case {
    const char* first;  // request before the sign-in page, or none
    const char* subtitle;
    const char* other;
  };
  // The remembered URL picks the subtitle. Only exactly /forward gives the forwarding title;
  // /forward?x, / and no remembered URL give the list title. A fresh browser per case keeps
  // sessions apart.
  for (const Case& c : {Case{"/forward", "メール転送設定", "メーリングリスト管理"},
                        Case{"/forward?x", "メーリングリスト管理", "メール転送設定"},
                        Case{"/", "メーリングリスト管理", "メール転送設定"},
                        Case{nullptr, "メーリングリスト管理", "メール転送設定"}}) {
    Browser fresh(app.port());
    if (c.first) fresh.Get(c.first);
    Response r = fresh.Get("/login");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.Has(c.subtitle)) << (c.first ? c.first : "(none)");
    EXPECT_FALSE(r.Has(c.other)) << (c.first ? c.first : "(none)");
  }
}

TEST_F(FormSignInTest, WithoutRememberedUrlGoesToThePortal) {
  Response r = b.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}});
  EXPECT_EQ(r.status, 302);
  // With nothing remembered, a successful sign-in goes to the portal and the session holds exactly
  // the identity.
  EXPECT_EQ(r.location, kPortal);
  EXPECT_EQ(SessionOf(b, app), kTaroSession);
}

TEST(FormSignInDefaultsTest, PortalDefaultsToTheSiteRoot) {
  FakeBackend backend;
  backend.Install("user-db", kUserDB);
  // Without app.portal.url, the portal is /.
  AppServer app;
  Browser b(app.port());
  Response r = b.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/");
}

TEST_F(FormSignInTest, RemembersOnlyLocalPathsAsTargets) {
  struct Case {
    const char* login;
    std::string target;
  };
  // Protocol-relative, backslash, absolute and relative targets and the empty string all fall back
  // to the portal; only / and /config/team?a=1 are followed.
  for (const Case& c : {Case{"//evil.example/x", kPortal}, Case{"/\\evil.example", kPortal},
                        Case{"https://evil.example/", kPortal}, Case{"evil.example/x", kPortal}, Case{"", kPortal},
                        Case{"/", "/"}, Case{"/config/team?a=1", "/config/team?a=1"}}) {
    Browser fresh(app.port());
    SetSession(fresh, app, {{"login", c.login}});
    Response r = fresh.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}});
    EXPECT_EQ(r.status, 302) << c.login;
    EXPECT_EQ(r.location, c.target) << c.login;
    // The sign-in succeeds in every case; only the target differs.
    EXPECT_EQ(SessionOf(fresh, app).at("auth_id"), "taro") << c.login;
  }
}

TEST_F(FormSignInTest, FailedSignInRefillsTheNameButNeverThePassword) {
  // Remembers /forward, which later decides the subtitle.
  b.Get("/forward");
  LogCapture log;
  // Repeated and extra fields, some named like flash keys, are posted along with the wrong
  // password.
  Response r = b.Post("/login", {{"username", "taro"},
                                 {"password", kWrongPassword},
                                 {"note", "a"},
                                 {"note", "b"},
                                 {"error", "偽のお知らせ"},
                                 {"success", "偽の成功"}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/login");
  // Only the account name comes back: other posted fields, however large,
  // never reach the flash cookie.
  EXPECT_EQ(FlashOf(b, app), (Map{{"error", kBadLogin}, {"username", "taro"}}));
  // The failed attempt keeps the remembered URL in the session.
  EXPECT_EQ(SessionOf(b, app), (Map{{"login", "/forward"}}));

  r = b.Get("/login");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.Has(kBadLogin));
  EXPECT_TRUE(r.Has("value=\"taro\""));
  EXPECT_FALSE(r.Has(kWrongPassword));
  EXPECT_FALSE(r.Has("偽の"));
  // The subtitle still follows the remembered /forward.
  EXPECT_TRUE(r.Has("メール転送設定"));
  ExpectNoPasswordLeaked(backend, log);
}

TEST_F(FormSignInTest, FailedSignInKeepsTheSignedInUser) {
  testsupport::SignInAs(b, app, {"hanako", "1002", {"hanako@example.ac.jp"}});
  Map before = SessionOf(b, app);
  for (const char* password : {kWrongPassword, ""}) {
    // Neither the wrong nor the empty password changes hanako's session.
    Response r = b.Post("/login", {{"username", "taro"}, {"password", password}});
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.location, "/login");
    EXPECT_EQ(SessionOf(b, app), before);
  }
  // An empty password never reaches the directory.
  EXPECT_EQ(backend.Runs("user-db").size(), 1u);
  EXPECT_TRUE(b.Get("/login").Has("title=\"uid 1002\">hanako@example.ac.jp</span>"));
}

// The value of the sample `series` on /metrics; 0 when it has none yet.
double Metric(Browser& b, const std::string& series) {
  const Response r = b.Get("/metrics");
  EXPECT_EQ(r.status, 200);
  // A match counts only at the start of the body or of a line, so a longer name ending in series
  // is skipped. The blank that must follow keeps labelled series of the same name out, and stod
  // reads the number after it.
  for (size_t at = r.body.find(series + " "); at != std::string::npos; at = r.body.find(series + " ", at + 1)) {
    if (at == 0 || r.body[at - 1] == '\n') return std::stod(r.body.substr(at + series.size() + 1));
  }
  return 0;
}

constexpr const char* kUnavailable =
    "ユーザー情報のサーバーに問い合わせできないため、現在サインインできません。しばらくしてからもう一度お試しください。";
const std::string kSignInFailures = "mailweb_sign_in_failures_total";
const std::string kUserDbFailures = R"(mailweb_backend_failures_total{command="user-db"})";
const std::string kUserDbNotFound = R"(mailweb_backend_answers_total{command="user-db",outcome="not_found"})";

// How each end of user-db shows, in both modes: on the page, in the
// throttle's and the backend's counters, and in the log (the sign-in line
// and whether the runner logged a failure).
TEST(SignInOutcomeTest, DirectoryAnswersAndOutagesAreToldApart) {
  struct Case {
    const char* what;
    const char* user_db;  // nullptr: no user-db on PATH
    const char* password;
    int form_status;      // App.LoginDo's answer
    int basic_status;
    // Read as a change from the value before the attempt; the two counters below are compared as
    // totals.
    double sign_in_failures;  // per attempt
    double user_db_failures;
    double not_found;
    std::string level;
    std::string line;  // after "Sign-in: outcome=", with "MODE" for the mode
    // Whether the runner must log that user-db failed or could not be started.
    bool runner_error;
  } cases[] = {
      {"right password", kUserDB, kTaroPassword, 302, 200, 0, 0, 0, "info",
       "signed_in mode=MODE address=127.0.0.1 uid=1001 account=taro", false},
      {"wrong password (exit 1)", kUserDB, kWrongPassword, 302, 401, 1, 0, 1, "warning",
       "wrong_password mode=MODE address=127.0.0.1 account=taro", false},
      {"directory down (exit 2)", "echo 'ldap: cannot connect' >&2; exit 2", kTaroPassword, 503, 503, 0, 1, 0, "warning",
       "unavailable mode=MODE address=127.0.0.1 account=taro", true},
      {"killed", "kill -KILL $$", kTaroPassword, 503, 503, 0, 1, 0, "warning",
       "unavailable mode=MODE address=127.0.0.1 account=taro", true},
      {"missing", nullptr, kTaroPassword, 503, 503, 0, 1, 0, "warning",
       "unavailable mode=MODE address=127.0.0.1 account=taro", true},
  };
  // Each case runs in both modes against a new backend and site, so the counters and log start
  // fresh.
  for (const Case& c : cases) {
    for (const std::string mode : {"form", "basic"}) {
      const std::string what = std::string(c.what) + ", " + mode;
      FakeBackend backend;
      // Leaving user-db uninstalled gives the missing case.
      if (c.user_db) backend.Install("user-db", c.user_db);
      AppServer app{{{"app.auth.type", mode}, {"app.portal.url", kPortal}}};
      Browser b{app.port()};
      const double failures0 = Metric(b, kSignInFailures);
      LogCapture log;
      // Form mode posts the form; basic mode sends the same name and password as an Authorization
      // header on GET /login.
      const Response r = mode == "form"
                             ? b.Post("/login", {{"username", "taro"}, {"password", c.password}})
                             : b.Get("/login", Basic(std::string("taro:") + c.password));
      EXPECT_EQ(r.status, mode == "form" ? c.form_status : c.basic_status) << what;
      // An outage must show the fixed unavailable text and none of user-db's stderr. It must send
      // no challenge that would make the browser ask again, and leave no flash.
      if (r.status == 503) {
        EXPECT_TRUE(r.Has(kUnavailable)) << what << r.body;
        EXPECT_FALSE(r.Has("cannot connect")) << what;
        EXPECT_EQ(Header(r, "WWW-Authenticate"), "") << what;
        EXPECT_THAT(FlashOf(b, app), IsEmpty()) << what;
      }
      std::string line = "Sign-in: outcome=" + c.line;
      // For example, "signed_in mode=MODE ..." becomes "signed_in mode=basic ..." in the basic
      // run.
      line.replace(line.find("MODE"), 4, mode);
      EXPECT_TRUE(log.Contains(c.level, line)) << what << ": " << line;
      size_t sign_in_lines = 0;
      // Exactly one Sign-in line per attempt, whatever the outcome.
      for (const auto& l : log.Lines()) sign_in_lines += l.text.starts_with("Sign-in: ");
      EXPECT_EQ(sign_in_lines, 1u) << what;
      EXPECT_EQ(log.AnyHolds("Proc: user-db failed") || log.AnyHolds("Proc: user-db Start failed"), c.runner_error)
          << what;
      EXPECT_EQ(Metric(b, kSignInFailures) - failures0, c.sign_in_failures) << what;
      EXPECT_EQ(Metric(b, kUserDbFailures), c.user_db_failures) << what;
      EXPECT_EQ(Metric(b, kUserDbNotFound), c.not_found) << what;
      ExpectNoPasswordLeaked(backend, log);
    }
  }
}

// An outage never counts toward the throttle: after more failed asks than
// the threshold the right password still signs in at once.
TEST(SignInOutcomeTest, OutageDoesNotCountTowardTheThrottle) {
  FakeBackend backend;
  // Every run exits 2, the directory-down case of the table; the thresholds of 2 are below the 4
  // attempts.
  backend.Install("user-db", "exit 2");
  AppServer app{{{"auth.throttle.account", "2"}, {"auth.throttle.address", "2"}}};
  Browser b{app.port()};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}}).status, 503) << i;
  }
  EXPECT_EQ(backend.Runs("user-db").size(), 4u) << "every attempt asked: nothing was blocked";
  EXPECT_EQ(Metric(b, "mailweb_sign_in_throttled_total"), 0);
  // Replacing the script lets the next attempt reach a working directory.
  backend.Install("user-db", kUserDB);
  const Response r = b.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(SessionOf(b, app).at("auth_id"), "taro");
}

// Blocked attempts and sign-outs are logged once each, with the account as
// typed (escaped, never the password) and the client's address.
TEST(SignInOutcomeTest, ThrottleAndSignOutAreLogged) {
  FakeBackend backend;
  backend.Install("user-db", kUserDB);
  // With an account threshold of 1, one wrong password blocks hanako, so her right password next
  // is refused.
  AppServer app{{{"auth.throttle.account", "1"}, {"app.portal.url", kPortal}}};
  Browser b{app.port()};
  LogCapture log;
  b.Post("/login", {{"username", "hanako"}, {"password", kWrongPassword}});
  b.Post("/login", {{"username", "hanako"}, {"password", "hanako-pw"}});
  EXPECT_TRUE(log.Contains("warning", "Sign-in: outcome=wrong_password mode=form address=127.0.0.1 account=hanako"));
  EXPECT_TRUE(log.Contains("warning", "Sign-in: outcome=throttled mode=form address=127.0.0.1 account=hanako"));

  // The line break must appear as \n in the log line instead of splitting it.
  b.Post("/login", {{"username", "ta\nro"}, {"password", kWrongPassword}});
  EXPECT_TRUE(log.Contains("warning", "Sign-in: outcome=wrong_password mode=form address=127.0.0.1 account=ta\\nro"));

  b.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}});
  ASSERT_EQ(SessionOf(b, app).at("auth_id"), "taro");
  b.Get("/logout");
  EXPECT_TRUE(log.Contains("info", "Sign-out: mode=form address=127.0.0.1 account=taro"));
  size_t lines = 0;
  for (const auto& l : log.Lines()) lines += l.text.starts_with("Sign-in: ") || l.text.starts_with("Sign-out: ");
  // Two lines for hanako, one for ta\nro, one for taro's sign-in and one for the sign-out.
  EXPECT_EQ(lines, 5u);
  ExpectNoPasswordLeaked(backend, log);
}

TEST_F(FormSignInTest, LogoutClearsTheSessionAndGoesToThePortal) {
  // Starts from taro's signed session without asking user-db.
  SetSession(b, app, {kTaroSession.begin(), kTaroSession.end()});
  Response r = b.Get("/logout");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, kPortal);
  // Sign-out replaces the whole session with a single logout mark.
  EXPECT_EQ(SessionOf(b, app), (Map{{"logout", "logout"}}));

  // In form mode the mark changes nothing: the next request goes to sign in.
  r = b.Get("/forward");
  EXPECT_EQ(r.location, "/login");
  r = b.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}});
  // The next sign-in returns to the URL remembered after the sign-out.
  EXPECT_EQ(r.location, "/forward");
}

// ---------------------------------------------------------- HTTP Basic mode

class BasicAuthTest : public ::testing::Test {
 protected:
  BasicAuthTest() { backend.Install("user-db", kUserDB); }
  FakeBackend backend;
  AppServer app{{{"app.auth.type", "basic"}, {"app.portal.url", kPortal}}};
  Browser b{app.port()};
};

TEST(BasicChallengeTest, ChallengesWithTheConfiguredRealm) {
  struct Case {
    std::map<std::string, std::string, std::less<>> config;
    const char* header;
  };
  // Anything but exactly "form" is HTTP Basic.
  for (const Case& c : {Case{{{"app.auth.type", "basic"}}, "Basic realm=\"Mail System\""},
                        Case{{{"app.auth.type", "Form"}, {"app.auth.realm", "Staff Only"}},
                             "Basic realm=\"Staff Only\""}}) {
    FakeBackend backend;
    backend.Install("user-db", kUserDB);
    // Each case gets its own site and backend.
    AppServer app(c.config);
    Browser b(app.port());
    Response r = b.Get("/members/team");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(Header(r, "WWW-Authenticate"), c.header);
    EXPECT_TRUE(r.Has("認証が必要です"));
    EXPECT_FALSE(r.Has("Not authorized"));
    // Challenging needs no directory lookup.
    EXPECT_THAT(backend.Runs(), IsEmpty());
  }
}

// Every malformed credential gets the challenge, never an error page, so
// the browser asks the user again.
TEST_F(BasicAuthTest, MalformedCredentialsAreChallengedWithoutTheDirectory) {
  // Returns just the header value, "Basic " and the encoded credentials.
  auto basic = [](std::string_view credentials) { return Basic(credentials).begin()->second; };
  for (const std::string& header : {
           // Another scheme altogether.
           std::string("Bearer abc"),
           std::string("Basic dGFybzpwdw"),      // padding missing
           std::string("Basic ***"),             // not base64 at all
           std::string("Basic  ") + basic("taro:se:cret").substr(6),  // two blanks
           basic("taro"),                        // no colon
           basic("taro:"),                       // empty password
           basic(":se:cret"),                    // empty name
           std::string("Basic"),
       }) {
    // A fresh browser per header, so no session from an earlier case can hide a refusal.
    Browser fresh(app.port());
    Response r = fresh.Get("/login", {{"Authorization", header}});
    EXPECT_EQ(r.status, 401) << header;
    EXPECT_TRUE(r.Has("認証が必要です")) << header;
    EXPECT_EQ(Header(r, "WWW-Authenticate"), "Basic realm=\"Mail System\"") << header;
    EXPECT_THAT(SessionOf(fresh, app), IsEmpty()) << header;
  }
  // None of the malformed headers reaches user-db.
  EXPECT_THAT(backend.Runs(), IsEmpty());
}

TEST_F(BasicAuthTest, SchemeNameIgnoresCase) {
  for (const char* scheme : {"basic", "BASIC", "bAsIc"}) {
    Browser fresh(app.port());
    // substr(5) drops "Basic" but keeps the blank after it, so the header is the tried spelling, a
    // blank and the credentials.
    Response r = fresh.Get("/login", {{"Authorization", scheme + Basic("taro:se:cret").begin()->second.substr(5)}});
    EXPECT_EQ(r.status, 200) << scheme;
    EXPECT_EQ(SessionOf(fresh, app), kTaroSession) << scheme;
  }
}

// A name with a line break cannot start a log line of its own.
// A name with control characters never reaches the directory (a command
// line ends at NUL; a log line at a line break), and nothing it carries
// reaches a log line raw.
TEST_F(BasicAuthTest, NameWithControlCharactersIsRefusedUnasked) {
  // This user-db accepts any name given with --auth, so a 401 can only come from the name being
  // refused before asking.
  backend.Install("user-db", "[ \"$1\" = --auth ] && printf 'uid: 1001\\nmail: taro@example.ac.jp\\n'");
  LogCapture log;
  // The explicit length of 6 keeps the NUL and the x after it in the second name.
  for (std::string name : {std::string("evil\ninfo  Authorized user root\r\x01"), std::string("taro\0x", 6)}) {
    Response r = b.Get("/login", Basic(name + ":pw"));
    EXPECT_EQ(r.status, 401) << name;
  }
  EXPECT_TRUE(backend.Runs("user-db").empty());
  EXPECT_TRUE(SessionOf(b, app).empty());
  for (const auto& line : log.Lines()) {
    // The length of 4 keeps the NUL in the set of characters searched for.
    EXPECT_EQ(line.text.find_first_of(std::string("\n\r\x01\0", 4)), std::string::npos) << line.text;
  }
}

TEST_F(BasicAuthTest, SignsInWithAPasswordHoldingColons) {
  LogCapture log;
  // Only the first colon separates name and password, so user-db receives se:cret.
  Response r = b.Get("/login", Basic("taro:se:cret"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.Has("title=\"uid 1001\">taro@example.ac.jp</span>"));
  EXPECT_EQ(SessionOf(b, app), kTaroSession);
  auto runs = backend.Runs("user-db");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].args, ElementsAre("--auth", "taro"));
  EXPECT_EQ(runs[0].input, "se:cret");
  EXPECT_TRUE(log.Contains("info", "Authorized user: taro (uid=1001, email=taro@example.ac.jp,t-yamada@example.ac.jp)"));
  EXPECT_TRUE(log.Contains("info", "Sign-in: outcome=signed_in mode=basic address=127.0.0.1 uid=1001 account=taro"));
  // Later requests of the session carry the credentials again but are no
  // new sign-in: nothing more is asked or logged.
  ASSERT_EQ(b.Get("/login", Basic("taro:se:cret")).status, 200);
  // The session already holds the identity, so the repeated header is not checked against user-db
  // again.
  EXPECT_EQ(backend.Runs("user-db").size(), 1u);
  size_t lines = 0;
  for (const auto& l : log.Lines()) lines += l.text.starts_with("Sign-in: ");
  EXPECT_EQ(lines, 1u);
  ExpectNoPasswordLeaked(backend, log);
}

TEST_F(BasicAuthTest, WrongPasswordIsChallenged) {
  LogCapture log;
  Response r = b.Get("/login", Basic(std::string("taro:") + kWrongPassword));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(Header(r, "WWW-Authenticate"), "Basic realm=\"Mail System\"");
  // Identity ignores any key that is not part of the identity.
  EXPECT_THAT(Identity(SessionOf(b, app)), IsEmpty());
  EXPECT_EQ(backend.Runs("user-db").size(), 1u);
  ExpectNoPasswordLeaked(backend, log);
}

TEST_F(BasicAuthTest, SessionWinsOverLaterCredentials) {
  ASSERT_EQ(b.Get("/login", Basic("taro:se:cret")).status, 200);
  // While the session holds taro, credentials for another account are ignored.
  Response r = b.Get("/login", Basic("hanako:hanako-pw"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.Has("title=\"uid 1001\">taro@example.ac.jp</span>"));
  EXPECT_EQ(SessionOf(b, app), kTaroSession);
  EXPECT_EQ(backend.Runs("user-db").size(), 1u);
}

TEST_F(BasicAuthTest, SignOutForcesExactlyOneChallenge) {
  ASSERT_EQ(b.Get("/login", Basic("taro:se:cret")).status, 200);
  // The logout request carries valid credentials but still signs out.
  Response r = b.Get("/logout", Basic("taro:se:cret"));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, kPortal);
  EXPECT_EQ(SessionOf(b, app), (Map{{"logout", "logout"}}));
  // Clearing the runs lets the check after the challenge see only what that request caused.
  backend.ClearRuns();

  // The logout mark makes even the right credentials draw a 401 and clears the session without
  // asking user-db.
  r = b.Get("/login", Basic("taro:se:cret"));
  EXPECT_EQ(r.status, 401);
  EXPECT_THAT(SessionOf(b, app), IsEmpty());
  EXPECT_THAT(backend.Runs(), IsEmpty());

  // After that one challenge, credentials work again, here for another account.
  r = b.Get("/login", Basic("hanako:hanako-pw"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(SessionOf(b, app).at("auth_id"), "hanako");
}

}  // namespace
}  // namespace controllers
