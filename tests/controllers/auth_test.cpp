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

constexpr const char* kPortal = "https://portal.example.ac.jp/";
constexpr const char* kTaroPassword = "se:cret";  // a colon: everything after the first one is the password
constexpr const char* kWrongPassword = "wr0ng-pw";
constexpr const char* kBadLogin = "アカウント名またはパスワードが違います。";

// taro and hanako, each with one password, compared byte for byte.
constexpr const char* kUserDB = R"(pw=$(cat "$FAKE_STDIN"; printf x); pw=${pw%x}
case "$1|$2|$pw" in
  "--auth|taro|se:cret") printf 'uid: 1001\nmail: taro@example.ac.jp\nmailAlternateAddress: t-yamada@example.ac.jp\n' ;;
  "--auth|hanako|hanako-pw") printf 'uid: 1002\nmail: hanako@example.ac.jp\n' ;;
  *) exit 1 ;;
esac)";

Map ToMap(const platform::Pairs& pairs) { return Map(pairs.begin(), pairs.end()); }

// The session the browser holds, as the server signed it.
Map SessionOf(const Browser& b, const AppServer& app) {
  auto it = b.cookies.find(app.site().session_cookie);
  if (it == b.cookies.end()) return {};
  auto pairs = testsupport::ReadSession(b, app);
  if (!pairs) return {{"(bad signature)", it->second}};
  return ToMap(*pairs);
}

Map FlashOf(const Browser& b, const AppServer& app) {
  return ToMap(testsupport::ReadBoundCookie(b, app, app.site().flash_cookie));
}

void SetSession(Browser& b, const AppServer& app, const platform::Pairs& session) {
  testsupport::WriteSession(b, app, session);
}

const Map kTaroSession{{"auth_id", "taro"},
                       {"auth_uid", "1001"},
                       {"auth_email", "taro@example.ac.jp"},
                       {"auth_emails", "taro@example.ac.jp,t-yamada@example.ac.jp"}};

Map Identity(const Map& session) {
  Map out;
  for (const char* key : {"auth_id", "auth_uid", "auth_email", "auth_emails"}) {
    if (auto it = session.find(key); it != session.end()) out.insert(*it);
  }
  return out;
}

// "Basic " and the credentials in standard base64 with padding.
httplib::Headers Basic(std::string_view credentials) {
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
  return it == r.headers.end() ? std::string() : it->second;
}

// Nothing a password was given as appears in an argument list or the log.
void ExpectNoPasswordLeaked(const FakeBackend& backend, const LogCapture& log) {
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
  FormSignInTest() { backend.Install("user-db", kUserDB); }
  FakeBackend backend;
  AppServer app{{{"app.portal.url", kPortal}}};
  Browser b{app.port()};
};

TEST_F(FormSignInTest, RemembersTheRequestAndReturnsToItAfterSignIn) {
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

  auto runs = backend.Runs("user-db");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].args, ElementsAre("--auth", "taro"));
  EXPECT_EQ(runs[0].input, kTaroPassword);

  // Signed in: the gate lets requests through and hands the identity to the page.
  r = b.Get("/login");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.Has("title=\"uid 1001\">taro@example.ac.jp</span>")) << r.body;
}

TEST_F(FormSignInTest, SignInPageWithQueryIsRememberedAndShownWithout) {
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
  EXPECT_EQ(r.location, kPortal);
  EXPECT_EQ(SessionOf(b, app), kTaroSession);
}

TEST(FormSignInDefaultsTest, PortalDefaultsToTheSiteRoot) {
  FakeBackend backend;
  backend.Install("user-db", kUserDB);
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
  for (const Case& c : {Case{"//evil.example/x", kPortal}, Case{"/\\evil.example", kPortal},
                        Case{"https://evil.example/", kPortal}, Case{"evil.example/x", kPortal}, Case{"", kPortal},
                        Case{"/", "/"}, Case{"/config/team?a=1", "/config/team?a=1"}}) {
    Browser fresh(app.port());
    SetSession(fresh, app, {{"login", c.login}});
    Response r = fresh.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}});
    EXPECT_EQ(r.status, 302) << c.login;
    EXPECT_EQ(r.location, c.target) << c.login;
    EXPECT_EQ(SessionOf(fresh, app).at("auth_id"), "taro") << c.login;
  }
}

TEST_F(FormSignInTest, FailedSignInRefillsTheNameButNeverThePassword) {
  b.Get("/forward");
  LogCapture log;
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
  EXPECT_EQ(SessionOf(b, app), (Map{{"login", "/forward"}}));

  r = b.Get("/login");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.Has(kBadLogin));
  EXPECT_TRUE(r.Has("value=\"taro\""));
  EXPECT_FALSE(r.Has(kWrongPassword));
  EXPECT_FALSE(r.Has("偽の"));
  EXPECT_TRUE(r.Has("メール転送設定"));
  ExpectNoPasswordLeaked(backend, log);
}

TEST_F(FormSignInTest, FailedSignInKeepsTheSignedInUser) {
  testsupport::SignInAs(b, app, {"hanako", "1002", {"hanako@example.ac.jp"}});
  Map before = SessionOf(b, app);
  for (const char* password : {kWrongPassword, ""}) {
    Response r = b.Post("/login", {{"username", "taro"}, {"password", password}});
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.location, "/login");
    EXPECT_EQ(SessionOf(b, app), before);
  }
  // An empty password never reaches the directory.
  EXPECT_EQ(backend.Runs("user-db").size(), 1u);
  EXPECT_TRUE(b.Get("/login").Has("title=\"uid 1002\">hanako@example.ac.jp</span>"));
}

TEST_F(FormSignInTest, DirectoryFailureIsAFailedSignIn) {
  backend.Install("user-db", "echo 'directory down' >&2; exit 2");
  Response r = b.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}});
  EXPECT_EQ(r.location, "/login");
  EXPECT_EQ(FlashOf(b, app).at("error"), kBadLogin);
  EXPECT_THAT(Identity(SessionOf(b, app)), IsEmpty());
}

TEST_F(FormSignInTest, LogoutClearsTheSessionAndGoesToThePortal) {
  SetSession(b, app, {kTaroSession.begin(), kTaroSession.end()});
  Response r = b.Get("/logout");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, kPortal);
  EXPECT_EQ(SessionOf(b, app), (Map{{"logout", "logout"}}));

  // In form mode the mark changes nothing: the next request goes to sign in.
  r = b.Get("/forward");
  EXPECT_EQ(r.location, "/login");
  r = b.Post("/login", {{"username", "taro"}, {"password", kTaroPassword}});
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
    AppServer app(c.config);
    Browser b(app.port());
    Response r = b.Get("/members/team");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(Header(r, "WWW-Authenticate"), c.header);
    EXPECT_TRUE(r.Has("認証が必要です"));
    EXPECT_FALSE(r.Has("Not authorized"));
    EXPECT_THAT(backend.Runs(), IsEmpty());
  }
}

// Every malformed credential gets the challenge, never an error page, so
// the browser asks the user again.
TEST_F(BasicAuthTest, MalformedCredentialsAreChallengedWithoutTheDirectory) {
  auto basic = [](std::string_view credentials) { return Basic(credentials).begin()->second; };
  for (const std::string& header : {
           std::string("Bearer abc"),
           std::string("Basic dGFybzpwdw"),      // padding missing
           std::string("Basic ***"),             // not base64 at all
           std::string("Basic  ") + basic("taro:se:cret").substr(6),  // two blanks
           basic("taro"),                        // no colon
           basic("taro:"),                       // empty password
           basic(":se:cret"),                    // empty name
           std::string("Basic"),
       }) {
    Browser fresh(app.port());
    Response r = fresh.Get("/login", {{"Authorization", header}});
    EXPECT_EQ(r.status, 401) << header;
    EXPECT_TRUE(r.Has("認証が必要です")) << header;
    EXPECT_EQ(Header(r, "WWW-Authenticate"), "Basic realm=\"Mail System\"") << header;
    EXPECT_THAT(SessionOf(fresh, app), IsEmpty()) << header;
  }
  EXPECT_THAT(backend.Runs(), IsEmpty());
}

TEST_F(BasicAuthTest, SchemeNameIgnoresCase) {
  for (const char* scheme : {"basic", "BASIC", "bAsIc"}) {
    Browser fresh(app.port());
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
  backend.Install("user-db", "[ \"$1\" = --auth ] && printf 'uid: 1001\\nmail: taro@example.ac.jp\\n'");
  LogCapture log;
  for (std::string name : {std::string("evil\ninfo  Authorized user root\r\x01"), std::string("taro\0x", 6)}) {
    Response r = b.Get("/login", Basic(name + ":pw"));
    EXPECT_EQ(r.status, 401) << name;
  }
  EXPECT_TRUE(backend.Runs("user-db").empty());
  EXPECT_TRUE(SessionOf(b, app).empty());
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.text.find_first_of(std::string("\n\r\x01\0", 4)), std::string::npos) << line.text;
  }
}

TEST_F(BasicAuthTest, SignsInWithAPasswordHoldingColons) {
  LogCapture log;
  Response r = b.Get("/login", Basic("taro:se:cret"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.Has("title=\"uid 1001\">taro@example.ac.jp</span>"));
  EXPECT_EQ(SessionOf(b, app), kTaroSession);
  auto runs = backend.Runs("user-db");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_THAT(runs[0].args, ElementsAre("--auth", "taro"));
  EXPECT_EQ(runs[0].input, "se:cret");
  EXPECT_TRUE(log.Contains("info", "Authorized user: taro (uid=1001, email=taro@example.ac.jp,t-yamada@example.ac.jp)"));
  ExpectNoPasswordLeaked(backend, log);
}

TEST_F(BasicAuthTest, WrongPasswordIsChallenged) {
  LogCapture log;
  Response r = b.Get("/login", Basic(std::string("taro:") + kWrongPassword));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(Header(r, "WWW-Authenticate"), "Basic realm=\"Mail System\"");
  EXPECT_THAT(Identity(SessionOf(b, app)), IsEmpty());
  EXPECT_EQ(backend.Runs("user-db").size(), 1u);
  ExpectNoPasswordLeaked(backend, log);
}

TEST_F(BasicAuthTest, SessionWinsOverLaterCredentials) {
  ASSERT_EQ(b.Get("/login", Basic("taro:se:cret")).status, 200);
  Response r = b.Get("/login", Basic("hanako:hanako-pw"));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.Has("title=\"uid 1001\">taro@example.ac.jp</span>"));
  EXPECT_EQ(SessionOf(b, app), kTaroSession);
  EXPECT_EQ(backend.Runs("user-db").size(), 1u);
}

TEST_F(BasicAuthTest, SignOutForcesExactlyOneChallenge) {
  ASSERT_EQ(b.Get("/login", Basic("taro:se:cret")).status, 200);
  Response r = b.Get("/logout", Basic("taro:se:cret"));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, kPortal);
  EXPECT_EQ(SessionOf(b, app), (Map{{"logout", "logout"}}));
  backend.ClearRuns();

  r = b.Get("/login", Basic("taro:se:cret"));
  EXPECT_EQ(r.status, 401);
  EXPECT_THAT(SessionOf(b, app), IsEmpty());
  EXPECT_THAT(backend.Runs(), IsEmpty());

  r = b.Get("/login", Basic("hanako:hanako-pw"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(SessionOf(b, app).at("auth_id"), "hanako");
}

}  // namespace
}  // namespace controllers
