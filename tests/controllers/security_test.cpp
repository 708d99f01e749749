// Attacks on the running site, through real HTTP: posts from other origins,
// sessions that must end, guessing passwords, a state store that cannot be
// reached, and the headers every answer carries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/base64.h"
#include "platform/pairs.h"
#include "platform/session_stamp.h"
#include "support/app_server.h"
#include "support/fake_backend.h"
#include "support/local_backend.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace controllers {
namespace {

using ::testing::IsEmpty;
using testsupport::AppServer;
using testsupport::Browser;
using testsupport::FakeBackend;
using testsupport::Form;
using testsupport::Response;
using Settings = std::map<std::string, std::string, std::less<>>;
using namespace std::string_literals;

constexpr const char* kUserDB = R"(pw=$(cat "$FAKE_STDIN")
case "$1|$2|$pw" in
  "--auth|taro|taro-pw"|"taro@example.ac.jp||") printf 'uid: 1001\nmail: taro@example.ac.jp\n' ;;
  *) exit 1 ;;
esac)";
// One list, owned by taro, for every mm-lists question.
constexpr const char* kMmLists =
    "printf 'team\\texample.ac.jp\\tTeam\\tThe team\\ttaro@example.ac.jp\\t\\t20\\tany\\tnone\\t1001\\t2026-01-01 "
    "00:00:00\\n'";

std::string Header(const Response& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

std::string BasicHeader(std::string_view credentials) {
  std::string text = platform::Base64UrlEncode(credentials);
  for (char& ch : text) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  while (text.size() % 4 != 0) text += '=';
  return "Basic " + text;
}

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void InstallBackend(const FakeBackend& backend) {
  backend.Install("user-db", kUserDB);
  backend.Install("user-vacant-name", "exit 0");
  backend.Install("mm-lists", kMmLists);
  for (const char* c : {"mm-create", "mm-config", "mm-delete", "mm-members"}) backend.Install(c, "exit 0");
  backend.Install("ssh-command-local", "exit 0");
}

// ------------------------------------------------ posts from other origins

struct CrossOriginCase {
  std::string name;
  bool basic;          // HTTP Basic mode with saved credentials, else a signed-in form session
  std::string path;
  Form form;
  httplib::Headers headers;  // what the browser adds
  int status;                // expected
};

void PrintTo(const CrossOriginCase& c, std::ostream* os) { *os << c.name; }

class CrossOriginTest : public ::testing::TestWithParam<CrossOriginCase> {};

const Form kCreate = {{"mlist.Name", "evil"},  {"mlist.Display", "Evil"}, {"mlist.Description", "x"},
                      {"mlist.PostFrom", "any"}, {"mlist.ReplyTo", "none"},  {"mlist.PostSizeLimit", "10"},
                      {"membersStr", "attacker@evil.example"}, {"confirm", "1"}};

// Nothing is changed and no cookie is set or replaced: the refusal comes
// before the session is read.
TEST_P(CrossOriginTest, RefusedBeforeAnythingChanges) {
  const CrossOriginCase& c = GetParam();
  FakeBackend backend;
  InstallBackend(backend);
  AppServer app(c.basic ? std::map<std::string, std::string, std::less<>>{{"app.auth.type", "basic"}}
                        : std::map<std::string, std::string, std::less<>>{});
  Browser b(app.port());
  httplib::Headers headers = c.headers;
  if (c.basic) {
    headers.emplace("Authorization", BasicHeader("taro:taro-pw"));
  } else {
    testsupport::SignInAs(b, app, {"taro", "1001", {"taro@example.ac.jp"}});
  }
  Response r = b.Post(c.path, c.form, headers);
  EXPECT_EQ(r.status, c.status) << r.body;
  if (c.status == 403) {
    EXPECT_THAT(backend.Runs(), IsEmpty());
    EXPECT_THAT(r.set_cookies, IsEmpty());
  } else {
    EXPECT_THAT(backend.Runs(), ::testing::Not(IsEmpty()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrossOriginTest,
    ::testing::Values(
        CrossOriginCase{"BasicCreateFromAnotherSite", true, "/create", kCreate, {{"Sec-Fetch-Site", "cross-site"}}, 403},
        CrossOriginCase{"BasicDeleteWithForeignOrigin", true, "/delete/team", {}, {{"Origin", "https://evil.example"}}, 403},
        CrossOriginCase{"FormCreateFromAnotherPortOfTheHost", false, "/create", kCreate, {{"Sec-Fetch-Site", "same-site"}}, 403},
        CrossOriginCase{"FormMembersWithForeignOrigin", false, "/members/team",
                        {{"membersStr", "attacker@evil.example"}, {"confirm", "1"}},
                        {{"Origin", "http://127.0.0.1:1"}}, 403},
        CrossOriginCase{"FormForwardFromAnotherSite", false, "/forward",
                        {{"addressesStr", "attacker@evil.example"}, {"confirm", "1"}},
                        {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://evil.example"}}, 403},
        CrossOriginCase{"FormDeleteWithNullOrigin", false, "/delete/team", {}, {{"Origin", "null"}}, 403},
        CrossOriginCase{"LoginFromAnotherSite", false, "/login", {{"username", "taro"}, {"password", "taro-pw"}},
                        {{"Sec-Fetch-Site", "cross-site"}}, 403},
        // The same posts from the site's own pages, or from a client that is
        // no browser, go through.
        CrossOriginCase{"DeleteFromTheSiteItself", false, "/delete/team", {}, {{"Sec-Fetch-Site", "same-origin"}}, 302},
        CrossOriginCase{"BasicDeleteWithoutEitherHeader", true, "/delete/team", {}, {}, 302}),
    [](const auto& info) { return info.param.name; });

TEST(CrossOriginOwnOriginTest, OriginOfTheSiteItselfOrATrustedOnePasses) {
  FakeBackend backend;
  InstallBackend(backend);
  AppServer app(Settings{{"http.trusted_origins", "https://mail.example.ac.jp"}});
  for (const std::string& origin :
       {"http://127.0.0.1:" + std::to_string(app.port()), std::string("https://MAIL.example.ac.jp:443")}) {
    Browser b(app.port());
    Response r = b.Post("/login", {{"username", "taro"}, {"password", "taro-pw"}}, {{"Origin", origin}});
    EXPECT_EQ(r.status, 302) << origin;
    EXPECT_TRUE(testsupport::ReadSession(b, app).has_value()) << origin;
  }
}

// ------------------------------------------------------ sessions that end

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() { InstallBackend(backend); }

  Response SignIn(Browser& b) { return b.Post("/login", {{"username", "taro"}, {"password", "taro-pw"}}); }

  FakeBackend backend;
  AppServer app{{{"session.max_age", "3600"}, {"session.idle_timeout", "600"}}};
};

TEST_F(SessionTest, CookieSavedBeforeSignOutIsRefusedAfterIt) {
  Browser b(app.port());
  ASSERT_EQ(SignIn(b).status, 302);
  const std::string saved = b.cookies[app.site().session_cookie];
  EXPECT_EQ(b.Get("/").status, 200);
  b.Get("/logout");

  Browser replay(app.port());
  replay.cookies[app.site().session_cookie] = saved;
  Response r = replay.Get("/members/team?x=1");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/login");
  auto session = testsupport::ReadSession(replay, app);
  ASSERT_TRUE(session);
  EXPECT_THAT(*session, ::testing::ElementsAre(std::pair<std::string, std::string>{"login", "/members/team?x=1"}));
}

// Another instance on the same store (or the same one after a restart)
// refuses the revoked id too.
TEST(SharedSessionStoreTest, SignOutThroughOneInstanceIsHonouredByAnother) {
  FakeBackend backend;
  InstallBackend(backend);
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/state.db";
  AppServer one(Settings{{"state.path", path}});
  AppServer two(Settings{{"state.path", path}});
  Browser b(one.port());
  ASSERT_EQ(b.Post("/login", {{"username", "taro"}, {"password", "taro-pw"}}).status, 302);
  const std::string saved = b.cookies[one.site().session_cookie];

  Browser at_two(two.port());
  at_two.cookies[two.site().session_cookie] = saved;
  EXPECT_EQ(at_two.Get("/").status, 200);  // one session, both instances
  b.Get("/logout");
  at_two.cookies[two.site().session_cookie] = saved;
  EXPECT_EQ(at_two.Get("/").status, 302);
}

TEST_F(SessionTest, EverySignInIssuesANewId) {
  Browser b(app.port());
  ASSERT_EQ(SignIn(b).status, 302);
  const std::string first = b.cookies[app.site().session_cookie];
  ASSERT_EQ(SignIn(b).status, 302);
  const std::string second = b.cookies[app.site().session_cookie];
  EXPECT_NE(first, second);
  // The first id is over: signing in again as somebody else or the same
  // person ends the session it replaced.
  Browser old(app.port());
  old.cookies[app.site().session_cookie] = first;
  EXPECT_EQ(old.Get("/").status, 302);
}

TEST_F(SessionTest, TooOldOrIdleTooLongReadsAsSignedOut) {
  const int64_t now = Now();
  struct Case {
    const char* what;
    int64_t issued, seen;
    int status;
  };
  for (const Case& c : {Case{"fresh", now - 10, now - 10, 200}, Case{"past max age", now - 3601, now - 10, 302},
                        Case{"idle too long", now - 700, now - 601, 302}}) {
    Browser b(app.port());
    platform::Pairs pairs{{"auth_id", "taro"},
                          {"auth_uid", "1001"},
                          {"auth_email", "taro@example.ac.jp"},
                          {"auth_emails", "taro@example.ac.jp"}};
    platform::AppendStamp({platform::NewSessionId(), c.issued, c.seen}, &pairs);
    b.cookies[app.site().session_cookie] = app.site().signer.Sign(platform::PackPairs(pairs));
    EXPECT_EQ(b.Get("/").status, c.status) << c.what;
  }
}

TEST(SessionSecretTest, ShortSecretIsRefusedAtStart) {
  platform::Config config(Settings{{"app.secret", "only-31-bytes-long-secret-value"}});
  platform::Server server;
  platform::Status s = platform::Server::Create(config, MAILWEB_SOURCE_DIR, platform::ActionTable(), &server);
  EXPECT_FALSE(s.ok());
  EXPECT_THAT(s.message(), ::testing::HasSubstr("32 bytes"));
}

// ------------------------------------------------------ guessing passwords

TEST(SignInThrottleTest, FailuresForOneAccountBlockItWithoutAskingTheDirectory) {
  FakeBackend backend;
  InstallBackend(backend);
  AppServer app(Settings{{"auth.throttle.account", "3"}});
  Browser b(app.port());
  for (int i = 0; i < 3; ++i) b.Post("/login", {{"username", "taro"}, {"password", "guess"}});
  const size_t asked = backend.Runs("user-db").size();
  EXPECT_EQ(asked, 3u);

  // Even the right password is refused now, without a run of user-db.
  Response r = b.Post("/login", {{"username", "TARO"}, {"password", "taro-pw"}});
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.location, "/login");
  EXPECT_TRUE(b.Get("/login").Has("サインインの失敗が続いたため"));
  EXPECT_EQ(backend.Runs("user-db").size(), asked);
  EXPECT_FALSE(testsupport::ReadSession(b, app).value_or(platform::Pairs{}).size() > 1);
}

// The same on the project's local directory: guesses under every way of
// typing taro's name count for taro, and a name cut short at a NUL on the
// command line is never asked about.
TEST(SignInThrottleTest, LocalDirectoryCountsEveryWayOfTypingANameAsOne) {
  testsupport::LocalBackend local;
  ASSERT_EQ(local.Run("printf 'taro-pw' | mailweb-admin user-add taro 1001 taro@example.ac.jp >/dev/null"), 0);
  AppServer app(Settings{{"auth.throttle.account", "3"}, {"auth.throttle.address", "0"}});

  auto signed_in = [&](const Browser& browser) {
    for (const auto& [k, v] : testsupport::ReadSession(browser, app).value_or(platform::Pairs{})) {
      if (k == "auth_id") return true;
    }
    return false;
  };
  Browser before(app.port());
  before.Post("/login", {{"username", "taro"}, {"password", "taro-pw"}});
  ASSERT_TRUE(signed_in(before)) << "the account signs in";
  Browser nul(app.port());
  nul.Post("/login", {{"username", "taro\0x"s}, {"password", "taro-pw"}});
  EXPECT_FALSE(signed_in(nul)) << "cut at the NUL, the name would have signed in as taro";
  for (const char* variant : {"TARO", " taro", "ｔａｒｏ\u3000"}) {
    Browser guesser(app.port());
    guesser.Post("/login", {{"username", variant}, {"password", "guess"}});
  }
  Browser b(app.port());
  Response r = b.Post("/login", {{"username", "taro"}, {"password", "taro-pw"}});
  EXPECT_EQ(r.location, "/login");
  EXPECT_TRUE(b.Get("/login").Has("サインインの失敗が続いたため"));
}

// --------------------------------------------- a state store out of reach

TEST(StateStoreDownTest, RequestsOfSignedInUsersGet503) {
  testsupport::PostgresServer pg;
  ASSERT_TRUE(pg.ok()) << pg.error();
  FakeBackend backend;
  InstallBackend(backend);
  AppServer app(Settings{{"state.url", pg.url()}});
  Browser b(app.port());
  ASSERT_EQ(b.Post("/login", {{"username", "taro"}, {"password", "taro-pw"}}).status, 302);
  ASSERT_EQ(b.Get("/").status, 200);

  pg.Stop();
  EXPECT_EQ(b.Get("/").status, 503);
  // Nobody is signed in on a guess either.
  Browser other(app.port());
  EXPECT_EQ(other.Post("/login", {{"username", "taro"}, {"password", "taro-pw"}}).status, 503);
  EXPECT_FALSE(testsupport::ReadSession(other, app).has_value());
}

// A sign-in whose old session id cannot be revoked (the store refuses the
// write) signs nobody in: the 503 page, and the browser keeps the cookie it
// had, so no new session stands beside an old id that still works.
TEST(StateStoreDownTest, ASignInWhoseOldIdCannotBeRevokedWritesNoSession) {
  FakeBackend backend;
  InstallBackend(backend);
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/state.db";
  // No throttle: the sign-in itself writes nothing before the revocation.
  AppServer app(Settings{{"state.path", path}, {"auth.throttle.account", "0"}, {"auth.throttle.address", "0"}});
  Browser b(app.port());
  ASSERT_EQ(b.Get("/members/team").status, 302);  // remembered: the browser holds a session id now
  const std::string before = b.cookies[app.site().session_cookie];
  ASSERT_FALSE(before.empty());

  // Another writer holds the file's write lock past the store's busy timeout.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  Response r = b.Post("/login", {{"username", "taro"}, {"password", "taro-pw"}});
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EXPECT_EQ(r.status, 503);
  for (const auto& cookie : r.set_cookies) {
    EXPECT_NE(cookie.rfind(app.site().session_cookie + "=", 0), 0u) << cookie;
  }
  EXPECT_EQ(b.cookies[app.site().session_cookie], before);
  EXPECT_EQ(b.Get("/").status, 302) << "still signed out";
}

// ------------------------------------------------------ protective headers

TEST(ProtectiveHeadersTest, EveryAnswerCarriesThemAndSignedInPagesAreNotStored) {
  FakeBackend backend;
  InstallBackend(backend);
  AppServer app;
  Browser b(app.port());
  for (const char* path : {"/login", "/public/css/site.css", "/no-such-page"}) {
    Response r = b.Get(path);
    EXPECT_EQ(Header(r, "Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'")
        << path;
    EXPECT_EQ(Header(r, "X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(Header(r, "Referrer-Policy"), "same-origin") << path;
    EXPECT_EQ(Header(r, "Cache-Control"), "") << path;
  }
  testsupport::SignInAs(b, app, {"taro", "1001", {"taro@example.ac.jp"}});
  EXPECT_EQ(Header(b.Get("/"), "Cache-Control"), "no-store");
}

}  // namespace
}  // namespace controllers
