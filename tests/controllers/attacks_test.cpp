// A hostile client's requests against the running site, one table: each
// row prepares a scene (a signed-in browser, planted cookies, a blocked
// account), sends one attack, and says what its answer must be and what
// must hold after it. After every row the server still answers a plain
// request, no command that changes anything has run (unless the row's
// purpose is a change that must go through), and no cookie is larger than
// a browser keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "models/change_detail.h"
#include "platform/pairs.h"
#include "support/app_server.h"
#include "support/fake_backend.h"
#include "support/raw_http.h"

namespace controllers {
namespace {

using testsupport::AppServer;
using testsupport::Browser;
using testsupport::FakeBackend;
using testsupport::Form;
using testsupport::Response;
using Settings = std::map<std::string, std::string, std::less<>>;
using namespace std::string_literals;

// taro and z1 with their passwords; names are taken exactly, as the local
// directory takes them.
constexpr const char* kUserDB = R"(pw=$(cat "$FAKE_STDIN")
case "$1|$2|$pw" in
  "--auth|taro|taro-pw") printf 'uid: 1001\nmail: taro@example.ac.jp\n' ;;
  "--auth|z1|z1-pw") printf 'uid: 2001\nmail: z1@example.ac.jp\n' ;;
  *) exit 1 ;;
esac)";
constexpr const char* kMmLists =
    "printf 'team\\texample.ac.jp\\tTeam\\tThe team\\ttaro@example.ac.jp\\t\\t20\\tany\\tnone\\t1001\\t2026-01-01 "
    "00:00:00\\n'; [ \"$2\" = --members ] || [ \"$3\" = --members ] && printf 'a@x.jp\\tA\\n'; exit 0";

// The text the sign-in page must show once the throttle has refused an attempt; rows look for it
// after following the redirect to /login.
const char* const kThrottledText = "サインインの失敗が続いたため";

// Everything one row works with: a fresh backend, site and browser.
struct Scene {
  // b takes app's port, so app must be built first; the members are declared backend, app, b, and
  // initialization follows that order. Every command a page may run gets a script that succeeds,
  // so only a row's own input can make a request fail.
  explicit Scene(Settings settings) : app(std::move(settings)), b(app.port()) {
    backend.Install("user-db", kUserDB);
    backend.Install("user-vacant-name", "exit 0");
    backend.Install("mm-lists", kMmLists);
    // The list-changing commands succeed silently, but Changes counts their runs, so a row fails
    // if it reaches one even though the command did nothing.
    for (const char* c : {"mm-create", "mm-config", "mm-delete", "mm-members"}) backend.Install(c, "exit 0");
    backend.Install("ssh-command-local", "exit 0");
  }

  // Leaves a signed session for taro, with uid 1001 and one address, in b.
  void SignInAsTaro() { testsupport::SignInAs(b, app, {"taro", "1001", {"taro@example.ac.jp"}}); }
  Response Login(Browser& browser, const std::string& name, const std::string& password,
                 const httplib::Headers& headers = {}) {
    // Posts only the two form fields; headers lets a row add X-Forwarded-For.
    return browser.Post("/login", {{"username", name}, {"password", password}}, headers);
  }
  bool SignedIn(const Browser& browser) const {
    // A missing or badly signed session reads as no value and counts as signed out.
    auto session = testsupport::ReadSession(browser, app);
    if (!session) return false;
    for (const auto& [k, v] : *session) {
      // Only auth_id marks a sign-in; a session holding just a remembered URL or a mark is signed
      // out.
      if (k == "auth_id") return true;
    }
    return false;
  }

  FakeBackend backend;
  AppServer app;
  Browser b;
};

// A raw exchange as a Response: the status and the Set-Cookie lines.
Response Raw(Scene& s, const std::string& request) {
  // The bytes go to the server as given, skipping the client's own checks, so malformed paths and
  // heads arrive unchanged. Location is not parsed, so rows search body, which keeps the whole
  // reply.
  const std::string reply = testsupport::RawExchange(s.app.port(), request);
  Response r;
  r.status = testsupport::RawStatus(reply);
  for (size_t at = 0; (at = reply.find("\r\nSet-Cookie: ", at)) != std::string::npos;) {
    // Skips the 14 bytes of "\r\nSet-Cookie: " (2 for the line break, 12 for the name, colon and
    // blank), so the value runs from here to the next line break.
    at += 14;
    r.set_cookies.push_back(reply.substr(at, reply.find("\r\n", at) - at));
  }
  r.body = reply;
  return r;
}

// The commands that change a list, a forwarding or nothing at all.
size_t Changes(const FakeBackend& backend) {
  size_t n = 0;
  for (const auto& run : backend.Runs()) {
    // rfind at position 0 tests a prefix, so an ssh-command-local run counts only when its second
    // argument starts with save. mm-lists and other ssh-command-local runs only read and are not
    // counted.
    const bool save = run.command == "ssh-command-local" && run.args.size() > 1 && run.args[1].rfind("save", 0) == 0;
    if (save || run.command == "mm-create" || run.command == "mm-config" || run.command == "mm-delete" ||
        run.command == "mm-members") {
      ++n;
    }
  }
  return n;
}

// One row of the table; settings configure that row's site, and status is what send's answer must
// carry.
struct Attack {
  std::string name;
  Settings settings;
  std::function<void(Scene&)> prepare;  // may be empty
  std::function<Response(Scene&)> send;
  int status;
  bool no_cookie = false;  // the answer sets no cookie at all
  std::function<void(Scene&, const Response&)> check;  // what else must hold; may be empty
};

// Lets gtest print a row by its name instead of dumping the struct's bytes; argument-dependent
// lookup finds it because it shares Attack's namespace.
void PrintTo(const Attack& a, std::ostream* os) { *os << a.name; }

class AttackTest : public ::testing::TestWithParam<Attack> {};

TEST_P(AttackTest, IsAnsweredAndChangesNothing) {
  const Attack& a = GetParam();
  Scene s(a.settings);
  if (a.prepare) a.prepare(s);
  // Forgetting the runs of prepare, such as sign-ins and guesses, makes Changes and every Runs
  // check in check see only what send caused.
  s.backend.ClearRuns();
  const Response r = a.send(s);
  // On a wrong status, the first 2000 bytes of the reply show what the server answered.
  EXPECT_EQ(r.status, a.status) << r.body.substr(0, 2000);
  EXPECT_EQ(Changes(s.backend), 0u);
  if (a.no_cookie) {
    EXPECT_THAT(r.set_cookies, ::testing::IsEmpty());
  }
  for (const auto& cookie : r.set_cookies) EXPECT_LT(cookie.size(), 4096u) << cookie.substr(0, 80);
  if (a.check) a.check(s, r);
  // A new browser carries none of the scene's cookies, so this shows that the server itself still
  // serves, not only this session.
  Browser after(s.app.port());
  EXPECT_EQ(after.Get("/login").status, 200) << "the server still answers";
}

// Joins n copies of piece; Repeat("ab", 3) gives "ababab", and n of 0 gives "".
std::string Repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

const Attack kAttacks[] = {
    // One request must never stop the server.
    {"HugeAccountNameAtSignIn", {}, {},
     [](Scene& s) { return s.Login(s.b, std::string(50000, 'u'), "x"); }, 302, false,
     [](Scene& s, const Response& r) {
       // The failed sign-in still redirects normally. If the flash echoes the name, it keeps at
       // most 256 bytes of it, and an empty user-db list shows the 50000-byte name was refused
       // before any lookup.
       EXPECT_EQ(r.location, "/login");
       auto flash = testsupport::ReadBoundCookie(s.b, s.app, s.app.site().flash_cookie);
       for (const auto& [k, v] : flash) {
         if (k == "username") {
           EXPECT_LE(v.size(), 256u);
         }
       }
       EXPECT_THAT(s.backend.Runs("user-db"), ::testing::IsEmpty()) << "no account has such a name";
     }},
    {"RawBytesThatAreNoUtf8InAPath", {}, {},
     [](Scene& s) {
       // A path of bytes that are not UTF-8 must be refused with 400 before any command runs and
       // without any cookie.
       return Raw(s, "GET /members/" + std::string(16330, '\xff') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
     },
     400, true,
     [](Scene& s, const Response&) { EXPECT_THAT(s.backend.Runs(), ::testing::IsEmpty()); }},
    {"LongPathWhileSignedOut", {}, {},
     [](Scene& s) { return Raw(s, "GET /members/" + Repeat("あ", 5000) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); },
     302, false,
     [](Scene& s, const Response& r) {
       // Raw leaves location empty, so the redirect is found in the raw head. Each あ is three
       // UTF-8 bytes, so the path carries 15000 bytes after /members/.
       EXPECT_NE(r.body.find("Location: /login"), std::string::npos);
       EXPECT_THAT(s.backend.Runs(), ::testing::IsEmpty());
     }},

    // The per-account throttle holds whatever is typed.
    {"NulInTheNameOfABlockedAccount", {{"auth.throttle.account", "3"}},
     [](Scene& s) {
       // Three wrong passwords for z1 reach the account threshold of 3 set in this row.
       for (int i = 0; i < 3; ++i) s.Login(s.b, "z1", "guess");
     },
     [](Scene& s) { return s.Login(s.b, "z1\0x"s, "z1-pw"); }, 302, false,
     [](Scene& s, const Response& r) {
       // The s suffix keeps the embedded NUL, making "z1\0x"s four bytes; a plain literal would
       // stop at z1 and test only an ordinary blocked sign-in. Even with the right password, the
       // name stays blocked and user-db never runs.
       EXPECT_EQ(r.location, "/login");
       EXPECT_FALSE(s.SignedIn(s.b));
       EXPECT_THAT(s.backend.Runs("user-db"), ::testing::IsEmpty());
     }},
    {"GuessesUnderEveryWayOfTypingANameCountTogether", {{"auth.throttle.account", "5"}},
     [](Scene& s) {
       // Upper case, a leading blank, full-width letters, a trailing ideographic space and a
       // capital with a trailing no-break space. Each guess comes from its own browser, so only a
       // count kept per account can join them and, at a threshold of 5, block taro's correct
       // password.
       for (const char* variant : {"TARO", " taro", "ｔａｒｏ", "taro\u3000", "Taro\u00a0"}) {
         Browser guesser(s.app.port());
         s.Login(guesser, variant, "guess");
       }
     },
     [](Scene& s) { return s.Login(s.b, "taro", "taro-pw"); }, 302, false,
     [](Scene& s, const Response& r) {
       EXPECT_EQ(r.location, "/login");
       // The throttle message comes back through the redirect to /login.
       EXPECT_TRUE(s.b.Get("/login").Has(kThrottledText));
       EXPECT_THAT(s.backend.Runs("user-db"), ::testing::IsEmpty());
     }},
    {"GuessesFromOneIPv6Slash64ThroughATrustedProxy",
     {{"auth.throttle.account", "0"}, {"auth.throttle.address", "3"}, {"http.trusted_proxies", "127.0.0.1"}},
     [](Scene& s) {
       for (const char* address : {"2001:db8:7:7::1", "2001:db8:7:7::2", "2001:db8:7:7:8::3"}) {
         Browser guesser(s.app.port());
         s.Login(guesser, "taro", "guess", {{"X-Forwarded-For", address}});
       }
     },
     [](Scene& s) { return s.Login(s.b, "taro", "taro-pw", {{"X-Forwarded-For", "2001:db8:7:7::99"}}); }, 302,
     false,
     [](Scene& s, const Response&) {
       // A fourth address in the same /64 with the right password is still refused after the
       // address threshold of 3, and user-db is not asked.
       EXPECT_FALSE(s.SignedIn(s.b));
       EXPECT_THAT(s.backend.Runs("user-db"), ::testing::IsEmpty());
     }},
    // Guesses from elsewhere block the account, but not its owner's browser.
    {"StrangersGuessesWhileTheOwnersBrowserSignsIn", {{"auth.throttle.account", "3"}, {"app.portal.url", "/"}},
     [](Scene& s) {
       // The owner's browser signs in once and signs out, which gives it a past success that the
       // strangers' browsers lack.
       s.Login(s.b, "taro", "taro-pw");
       s.b.Get("/logout");
       // Three strangers each guess once, reaching the account threshold of 3.
       for (int i = 0; i < 3; ++i) {
         Browser stranger(s.app.port());
         s.Login(stranger, "taro", "guess");
       }
       Browser stranger(s.app.port());
       s.Login(stranger, "taro", "taro-pw");
       EXPECT_FALSE(s.SignedIn(stranger)) << "an unknown browser is blocked";
     },
     [](Scene& s) { return s.Login(s.b, "taro", "taro-pw"); }, 302, false,
     [](Scene& s, const Response& r) {
       // The owner's browser is let through and lands on the portal URL, which this row sets to /.
       EXPECT_EQ(r.location, "/");
       EXPECT_TRUE(s.SignedIn(s.b));
     }},

    // Planted cookies are not believed.
    {"PlantedUnsignedFlashPrefillsNothing", {},
     [](Scene& s) {
       s.SignInAsTaro();
       // PackPairs writes the pairs with no signature, so the forwarding form must not take the
       // address from this cookie.
       s.b.cookies[s.app.site().flash_cookie] = platform::PackPairs({{"addressesStr", "attacker@evil.example"}});
     },
     [](Scene& s) { return s.b.Get("/forward"); }, 200, false,
     [](Scene&, const Response& r) { EXPECT_FALSE(r.Has("attacker@evil.example")); }},
    {"FlashSignedForAnotherSessionPrefillsNothing", {},
     [](Scene& s) {
       Browser attacker(s.app.port());
       testsupport::SignInAs(attacker, s.app, {"evil", "666", {"evil@example.ac.jp"}});
       // This flash is properly signed but bound to another browser's session; copied into taro's
       // browser, it must not count for taro's session.
       testsupport::WriteBoundCookie(attacker, s.app, s.app.site().flash_cookie,
                                     {{"addressesStr", "attacker@evil.example"}});
       s.SignInAsTaro();
       s.b.cookies[s.app.site().flash_cookie] = attacker.cookies[s.app.site().flash_cookie];
     },
     [](Scene& s) { return s.b.Get("/forward"); }, 200, false,
     [](Scene&, const Response& r) { EXPECT_FALSE(r.Has("attacker@evil.example")); }},
    {"PlantedErrorsDoNotFailTheNextPost", {},
     [](Scene& s) {
       s.SignInAsTaro();
       s.b.cookies[s.app.site().errors_cookie] = platform::PackPairs({{"membersStr", "planted"}});
     },
     [](Scene& s) { return s.b.Post("/members/team", {{"membersStr", "a@x.jp A\nb@x.jp"}}); }, 200, false,
     [](Scene&, const Response& r) {
       EXPECT_FALSE(r.Has("planted"));
       EXPECT_TRUE(r.Has("b@x.jp")) << "the confirmation page";
     }},

    // A list deleted elsewhere and made again here shows nothing of the old one.
    {"HistoryOfAnOldListOfTheSameName", {},
     [](Scene& s) {
       // Writes a change record for the list team straight into the store; a failed ASSERT returns
       // only from the lambda, but it still fails the test.
       auto record = [&](const char* uid, const char* address, const char* kind, const std::string& detail) {
         platform::ChangeRecord r{0, 1'700'000'000, uid, address, kind, "team", detail};
         ASSERT_TRUE(s.app.store().RecordChange(r, 0, nullptr).ok());
       };
       record("1002", "203.0.113.66", "members", models::EncodeChangeDetail({{{"old-member@x.jp", "旧"}}, {}, {}}));
       record("1001", "192.0.2.1", "create", models::EncodeChangeDetail({{{"a@x.jp", "A"}}, {}, {}}));
       s.SignInAsTaro();
     },
     [](Scene& s) { return s.b.Get("/history/team"); }, 200, false,
     [](Scene&, const Response& r) {
       // Only the create's member shows; neither the earlier member nor the earlier change's
       // address may appear.
       EXPECT_TRUE(r.Has("a@x.jp"));
       EXPECT_FALSE(r.Has("old-member@x.jp"));
       EXPECT_FALSE(r.Has("203.0.113.66"));
     }},

    // Forwarding targets are few.
    {"TwentyThousandForwardingAddresses", {},
     [](Scene& s) { s.SignInAsTaro(); },
     [](Scene& s) {
       std::string many;
       // Each line is 14 bytes plus the digits of i, so the 20000 lines total 368890 bytes, far
       // above the limit the page names.
       for (int i = 0; i < 20000; ++i) many += "f" + std::to_string(i) + "@example.org\n";
       return s.b.Post("/forward", {{"forward.Local", "true"}, {"addressesStr", many}, {"confirm", "1"}});
     },
     302, false,
     [](Scene& s, const Response&) {
       // The post redirects back, and the form then reports the limit; Changes has already shown
       // that no save ran.
       EXPECT_TRUE(s.b.Get("/forward").Has("入力が長すぎるため、読み込みませんでした。(最大 86016 バイト)"));
     }},
    {"TenMegabytesOfMembers", {},
     [](Scene& s) { s.SignInAsTaro(); },
     [](Scene& s) {
       // Each line is 20 bytes, so 500000 lines make 10,000,000 bytes.
       return s.b.Post("/members/team", {{"membersStr", Repeat("m123456@example.org\n", 500000)}, {"confirm", "1"}});
     },
     302, false,
     [](Scene& s, const Response&) {
       // The refused text is not filled back into the form.
       const Response form = s.b.Get("/members/team");
       EXPECT_TRUE(form.Has("入力が長すぎるため、読み込みませんでした。(最大 372736 バイト)"));
       EXPECT_FALSE(form.Has("m123456@example.org")) << "the text is not handed back";
     }},

    // The operators' paths and the server's own answers.
    {"DeepHealthCheckFromAnotherHost", {{"http.trusted_proxies", "127.0.0.1"}}, {},
     [](Scene& s) { return s.b.Get("/healthz?deep=1", {{"X-Forwarded-For", "203.0.113.5"}}); }, 404, true,
     [](Scene& s, const Response&) { EXPECT_THAT(s.backend.Runs(), ::testing::IsEmpty()); }},
    {"AnEmptyForwardedForBeforeAnotherFromAnUntrustedPeer", {}, {},
     [](Scene& s) {
       return Raw(s, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Forwarded-For:\r\nX-Forwarded-For: 127.0.0.1\r\n"
                     "Connection: close\r\n\r\n");
     },
     404, true, {}},
    {"AHeadOverTheLimitIsRefusedWithTheProtectiveHeaders", {}, {},
     [](Scene& s) {
       // The 20000-byte X-Big header alone pushes the head over the limit, without Connection:
       // close.
       return Raw(s, "GET /login HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n");
     },
     431, true,
     [](Scene&, const Response& r) {
       // Even the refusal must carry the protective headers.
       EXPECT_NE(r.body.find("\r\nContent-Security-Policy: default-src 'self'"), std::string::npos) << r.body;
       EXPECT_NE(r.body.find("\r\nX-Content-Type-Options: nosniff"), std::string::npos) << r.body;
     }},

    // Text that is no UTF-8 never reaches a command or the store.
    {"MemberNameThatIsNoUtf8", {},
     [](Scene& s) { s.SignInAsTaro(); },
     [](Scene& s) {
       // The second line's name holds a 0xff byte; the whole post is refused with 400, so the
       // valid first line is not applied either.
       return s.b.Post("/members/team", {{"membersStr", "a@x.jp A\nhidden@example.org bad\xffname"}, {"confirm", "1"}});
     },
     400, false,
     [](Scene& s, const Response& r) {
       EXPECT_TRUE(r.Has("UTF-8"));
       EXPECT_THAT(s.backend.Runs(), ::testing::IsEmpty());
       // After the refusal the store must list no change record.
       std::vector<platform::ChangeRecord> records;
       ASSERT_TRUE(s.app.store().ListChanges({}, 0, 10, &records).ok());
       EXPECT_THAT(records, ::testing::IsEmpty());
     }},
};

// Each row's name becomes its test name, so names must be unique and made of letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, AttackTest, ::testing::ValuesIn(kAttacks),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace controllers
