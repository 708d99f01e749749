// The operators' paths through real HTTP: /healthz (plain and deep, with
// fake backend commands), /metrics and its counters, the allow-lists and
// the proxy headers they read, and the scheme behind a trusted TLS proxy.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>

#include "support/app_server.h"
#include "support/fake_backend.h"
#include "support/http.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"

namespace {

using testsupport::AppServer;
using testsupport::Browser;
using testsupport::FakeBackend;
using testsupport::Response;
using Settings = std::map<std::string, std::string, std::less<>>;

// The value of the sample line `series`, or -1 when the page has none.
double Sample(const std::string& text, const std::string& series) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  }
  return -1;
}

double Counter(Browser& b, const std::string& series) {
  Response r = b.Get("/metrics");
  EXPECT_EQ(r.status, 200) << r.body;
  const double v = Sample(r.body, series);
  return v < 0 ? 0 : v;
}

// The plain check must answer without starting any backend command; mm-lists is installed to fail
// so that a run would show up in the runs record checked below.
TEST(HealthzTest, PlainAnswersOkWithoutAskingAnything) {
  FakeBackend backend;
  backend.Install("mm-lists", "exit 1");
  AppServer app;
  Browser b(app.port());
  // A deep=0 query counts as the plain check, not the deep one.
  for (const char* target : {"/healthz", "/healthz?deep=0"}) {
    Response r = b.Get(target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "ok\n") << target;
    EXPECT_EQ(r.headers.find("Content-Type")->second, "text/plain; charset=utf-8");
    // No cookie is set, so the probe opens no session.
    EXPECT_TRUE(r.set_cookies.empty());
  }
  // Runs() with no name covers every installed command; the deep test below expects 3 here after
  // one run of each.
  EXPECT_TRUE(backend.Runs().empty());
  // Only GET is routed here; a POST gets 405, not 404.
  EXPECT_EQ(b.Post("/healthz", {}).status, 405);
}

// Each case sets the exit and stderr of the three commands. The body is built as "<command>:
// <command> failed: <outcome>[: first stderr line]". Failure lines come before note lines, and
// only stderr lines starting with "note:" become notes. user-db exit 1 means the probe address is
// not found, which counts as an answer; exit 2 and 3 are failures.
TEST(HealthzTest, DeepAsksTheStoreAndEachEngineWithAHarmlessRead) {
  struct Case {
    const char* what;
    const char* mm_lists;
    const char* user_db;
    const char* forwarding;
    int status;
    std::string body;
  } cases[] = {
      {"all answer (unknown address: exit 1, no reason)", "exit 0", "exit 1", "exit 0", 200, "ok\n"},
      {"lists fail", "echo 'list server unreachable' >&2; exit 1", "exit 1", "exit 0", 503,
       "mm-lists: mm-lists failed: exit status 1: list server unreachable\n"},
      {"directory cannot be asked (exit 2)", "exit 0", "echo 'ldap: cannot connect' >&2; exit 2", "exit 0", 503,
       "user-db: user-db failed: exit status 2: ldap: cannot connect\n"},
      {"directory cannot be asked, no reason", "exit 0", "exit 3", "exit 0", 503,
       "user-db: user-db failed: exit status 3\n"},
      {"the directory finds the address after all", "exit 0", "printf 'uid: x\\nmail: x@example.invalid\\n'",
       "exit 0", 200, "ok\n"},
      {"both fail", "exit 3", "kill -9 $$", "exit 0", 503,
       "mm-lists: mm-lists failed: exit status 3\nuser-db: user-db failed: signal: Killed\n"},
      // An engine that works in a lesser way says so; other lines are no notes.
      {"lists answer with a note", "echo 'note: one request per list (slower)' >&2; echo 'chatter' >&2", "exit 1",
       "exit 0", 200, "ok\nmm-lists: note: one request per list (slower)\n"},
      {"a note beside a failure", "echo 'note: slower' >&2; exit 0", "echo 'ldap down' >&2; exit 2", "exit 0", 503,
       "user-db: user-db failed: exit status 2: ldap down\nmm-lists: note: slower\n"},
      // The forwarding command answers a question of its own.
      {"forwarding is the local stand-in", "exit 0", "exit 1", "echo 'note: local stand-in: kept here' >&2", 200,
       "ok\nssh-command-local: note: local stand-in: kept here\n"},
      {"forwarding settings fail", "exit 0", "exit 1", "echo '[mailhost] host is not set or invalid' >&2; exit 1",
       503, "ssh-command-local: ssh-command-local failed: exit status 1: [mailhost] host is not set or invalid\n"},
  };
  // A fresh backend and server per case, so each command's run count starts at zero.
  for (const auto& c : cases) {
    FakeBackend backend;
    backend.Install("mm-lists", c.mm_lists);
    backend.Install("user-db", c.user_db);
    backend.Install("ssh-command-local", c.forwarding);
    AppServer app;
    Browser b(app.port());
    Response r = b.Get("/healthz?deep=1");
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    auto lists = backend.Runs("mm-lists");
    auto users = backend.Runs("user-db");
    auto forwarding = backend.Runs("ssh-command-local");
    // Each command runs exactly once even when another one fails, as in the "both fail" case.
    ASSERT_EQ(lists.size(), 1u) << c.what;
    ASSERT_EQ(users.size(), 1u) << c.what;
    ASSERT_EQ(forwarding.size(), 1u) << c.what;
    // The reads the check makes: an existence check of a probe list name, a lookup of a probe
    // address, and the forwarding command's own --check.
    EXPECT_EQ(lists[0].args, (std::vector<std::string>{"--check-exist", "mailweb-healthz"}));
    EXPECT_EQ(users[0].args, (std::vector<std::string>{"mailweb-healthz@example.invalid"}));
    EXPECT_EQ(forwarding[0].args, (std::vector<std::string>{"--check"}));
  }
}

// The deep check starts backend commands: by default only this host (or a
// client a trusted proxy names from it) may ask it; the plain check stays
// open. A refused deep check answers 404 and runs nothing.
TEST(HealthzTest, DeepIsOnlyForItsAllowList) {
  struct Case {
    const char* what;
    Settings config;
    httplib::Headers headers;
    int plain, deep;
  } cases[] = {
      {"default: this host", {}, {}, 200, 200},
      {"another network only", {{"http.health_deep_allow", "10.0.0.0/8"}}, {}, 200, 404},
      {"an empty list: everyone", {{"http.health_deep_allow", ""}}, {}, 200, 200},
      {"an outside client through a trusted proxy",
       {{"http.trusted_proxies", "127.0.0.1"}},
       {{"X-Forwarded-For", "203.0.113.5"}},
       200,
       404},
      {"a client of the list through a trusted proxy",
       {{"http.trusted_proxies", "127.0.0.1"}, {"http.health_deep_allow", "10.0.0.0/8"}},
       {{"X-Forwarded-For", "10.1.2.3"}},
       200,
       200},
      {"relayed by a proxy nobody trusts", {}, {{"X-Forwarded-For", "127.0.0.1"}}, 200, 404},
      {"the plain check's list comes first",
       {{"http.health_allow", "10.0.0.0/8"}, {"http.health_deep_allow", ""}},
       {},
       404,
       404},
  };
  // The plain list is checked before the deep list. In the last case the plain list refuses this
  // host, so deep=1 is refused even though the deep list is empty.
  for (const auto& c : cases) {
    FakeBackend backend;
    backend.Install("mm-lists", "exit 0");
    backend.Install("user-db", "exit 1");
    backend.Install("ssh-command-local", "exit 0");
    AppServer app(c.config);
    Browser b(app.port());
    EXPECT_EQ(b.Get("/healthz", c.headers).status, c.plain) << c.what;
    Response deep = b.Get("/healthz?deep=1", c.headers);
    EXPECT_EQ(deep.status, c.deep) << c.what;
    // 3 means one run each of the three installed commands; any refusal must start none of them.
    EXPECT_EQ(backend.Runs().size(), c.deep == 200 ? 3u : 0u) << c.what;
  }
}

// The backends are installed to answer well, so the store is the only thing that can fail.
TEST(HealthzTest, DeepWithAStoreThatCannotBeAskedIs503) {
  FakeBackend backend;
  backend.Install("mm-lists", "exit 0");
  backend.Install("user-db", "exit 1");
  backend.Install("ssh-command-local", "exit 0");
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/state.db";
  // The state file is placed in a temp dir so the test can open the same SQLite file the running
  // server uses.
  AppServer app(Settings{{"state.path", path}});
  // The store's table dropped behind its back: every query fails.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // The table is dropped while the server keeps running; it is not restarted.
  EXPECT_EQ(sqlite3_exec(db, "DROP TABLE revoked_sessions", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  Browser b(app.port());
  Response r = b.Get("/healthz?deep=1");
  EXPECT_EQ(r.status, 503) << r.body;
  // The rfind(…, 0) == 0 test checks that the body starts with "state store: ".
  EXPECT_EQ(r.body.rfind("state store: ", 0), 0u) << r.body;
  // Exactly one newline, so the store's failure is the only line and the healthy backends add no
  // notes.
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 1) << r.body;
}

// The account throttle of 2 means two wrong passwords reach user-db and the third is refused
// before asking it.
TEST(MetricsEndpointTest, CountersMoveWithRequestsBackendRunsAndSignIns) {
  FakeBackend backend;
  backend.Install("mm-lists", "exit 0");
  backend.Install("user-db", "exit 1");  // every password is wrong
  backend.Install("ssh-command-local", "exit 0");
  AppServer app(Settings{{"auth.throttle.account", "2"}});
  Browser b(app.port());
  // Sample matches the whole text before the space, labels included. So these strings must match
  // the exposition byte for byte, including label order.
  const std::string login200 = R"(mailweb_requests_total{action="App.Login",status="200"})";
  const std::string missing404 = R"(mailweb_requests_total{action="none",status="404"})";
  const std::string lists = R"(mailweb_backend_runs_total{command="mm-lists"})";
  const std::string user_db_failures = R"(mailweb_backend_failures_total{command="user-db"})";
  const std::string user_db_not_found = R"(mailweb_backend_answers_total{command="user-db",outcome="not_found"})";

  Response first = b.Get("/metrics");
  EXPECT_EQ(first.status, 200);
  // Prometheus text exposition format 0.0.4; the HELP and TYPE lines are checked as literal
  // prefixes.
  EXPECT_EQ(first.headers.find("Content-Type")->second, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(first.body.find("# TYPE mailweb_request_duration_seconds histogram\n"), std::string::npos);
  EXPECT_NE(first.body.find("# HELP mailweb_requests_total "), std::string::npos);
  // Baseline for the later check, which then counts only the two GET /login below. Counter reads
  // an absent series as 0.
  const double logins = Counter(b, login200);
  b.Get("/login");
  b.Get("/login");
  b.Get("/no/such/page");
  b.Get("/healthz?deep=1");
  // All three POSTs go to App.LoginDo and each ends in a 302, the throttled one too; see the
  // checks below.
  for (int i = 0; i < 3; ++i) b.Post("/login", {{"username", "taro"}, {"password", "wrong"}});

  // A kept-alive connection stays open; connections of earlier requests may
  // still be closing, so only a floor can be asserted.
  httplib::Client held("127.0.0.1", app.port());
  // Keep-alive holds this connection open while the later /metrics request is served.
  held.set_keep_alive(true);
  ASSERT_TRUE(held.Get("/healthz"));

  Response after = b.Get("/metrics");
  EXPECT_EQ(Sample(after.body, login200), logins + 2);
  // A path with no route is counted under action "none".
  EXPECT_EQ(Sample(after.body, missing404), 1);
  // Two healthz requests: the deep one above and the held client's plain one.
  EXPECT_EQ(Sample(after.body, R"(mailweb_requests_total{action="healthz",status="200"})"), 2);
  EXPECT_EQ(Sample(after.body, R"(mailweb_requests_total{action="App.LoginDo",status="302"})"), 3);
  // mm-lists ran only for the deep check; the sign-in attempts do not start it.
  EXPECT_EQ(Sample(after.body, lists), 1);
  EXPECT_EQ(Sample(after.body, R"(mailweb_backend_duration_seconds_count{command="mm-lists"})"), 1);
  // Two wrong passwords ask user-db (plus the deep check's lookup), the
  // third is refused without it. "Not found" is an answer, not a failure.
  EXPECT_EQ(Sample(after.body, user_db_not_found), 3);
  // user-db exit 1 is counted as a not_found answer, never as a failure.
  EXPECT_EQ(Sample(after.body, user_db_failures), 0);
  EXPECT_EQ(Sample(after.body, "mailweb_sign_in_failures_total"), 2);
  EXPECT_EQ(Sample(after.body, "mailweb_sign_in_throttled_total"), 1);
  // A floor, not an exact count; see the comment above the held client.
  EXPECT_GE(Sample(after.body, "mailweb_open_connections"), 2) << "the held one and this request's own";
  // Nothing is waiting in the worker queue once the requests have been answered.
  EXPECT_EQ(Sample(after.body, "mailweb_worker_queue_length"), 0);
}

// Health is open to all by default, while metrics default to this host only. A proxy header from
// an untrusted peer makes the client unknown, which refuses metrics but not the open health check.
TEST(AllowListTest, WhoMayAskHealthAndMetrics) {
  struct Case {
    const char* what;
    Settings config;
    httplib::Headers headers;
    int healthz, metrics;
  } cases[] = {
      {"defaults: health for all, metrics for this host", {}, {}, 200, 200},
      {"other networks only", {{"http.health_allow", "10.0.0.0/8"}, {"http.metrics_allow", "192.0.2.0/24"}}, {},
       404, 404},
      {"empty lists: everyone", {{"http.metrics_allow", ""}}, {}, 200, 200},
      {"IPv6 loopback alone does not admit 127.0.0.1", {{"http.metrics_allow", "::1"}}, {}, 200, 404},
      {"a trusted proxy names an outside client",
       {{"http.trusted_proxies", "127.0.0.1"}, {"http.health_allow", "10.0.0.0/8"}},
       {{"X-Forwarded-For", "203.0.113.5"}},
       404,
       404},
      {"a trusted proxy names an admitted client",
       {{"http.trusted_proxies", "127.0.0.1"}, {"http.health_allow", "10.0.0.0/8"},
        {"http.metrics_allow", "10.0.0.0/8"}},
       {{"X-Forwarded-For", "10.1.2.3"}},
       200,
       200},
      {"relayed by a proxy nobody trusts: unknown client", {}, {{"X-Forwarded-For", "127.0.0.1"}}, 200, 404},
      {"likewise with Forwarded", {}, {{"Forwarded", "for=127.0.0.1"}}, 200, 404},
  };
  for (const auto& c : cases) {
    AppServer app(c.config);
    Browser b(app.port());
    EXPECT_EQ(b.Get("/healthz", c.headers).status, c.healthz) << c.what;
    Response m = b.Get("/metrics", c.headers);
    EXPECT_EQ(m.status, c.metrics) << c.what;
    // A refused metrics request must leak no series name in its body.
    if (c.metrics == 404) {
      EXPECT_EQ(m.body.find("mailweb_"), std::string::npos) << c.what;
    }
  }
}

// Every X-Forwarded-For header counts, not the first alone: from a trusted
// proxy they are one list read from the right; from any other peer, one of
// them of any value (an empty one too), or a Forwarded, makes the client
// unknown.
TEST(AllowListTest, EveryProxyHeaderCounts) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  // The trusted_proxies value takes several entries separated by a comma and a space; two_hops
  // relies on this.
  const Settings untrusted = {};
  const Settings trusted = {{"http.trusted_proxies", "127.0.0.1"}, {"http.metrics_allow", "10.0.0.0/8"}};
  const Settings two_hops = {{"http.trusted_proxies", "127.0.0.1, 192.0.2.10"}, {"http.metrics_allow", "10.0.0.0/8"}};
  struct Case {
    const char* what;
    Settings config;
    Fields fields;
    int metrics;
  } cases[] = {
      {"no proxy header from this host", untrusted, {}, 200},
      {"an empty X-Forwarded-For, then a real one", untrusted, {{"X-Forwarded-For", ""}, {"X-Forwarded-For", "1.2.3.4"}},
       404},
      {"an empty X-Forwarded-For alone", untrusted, {{"X-Forwarded-For", ""}}, 404},
      {"an empty Forwarded", untrusted, {{"Forwarded", ""}}, 404},
      {"this host named in the second header", untrusted, {{"X-Forwarded-For", ""}, {"X-Forwarded-For", "127.0.0.1"}},
       404},
      {"trusted: the client in the second header", trusted, {{"X-Forwarded-For", ""}, {"X-Forwarded-For", "10.1.2.3"}},
       200},
      {"trusted: an outside client in the last header", trusted,
       {{"X-Forwarded-For", "10.1.2.3"}, {"X-Forwarded-For", "203.0.113.5"}}, 404},
      {"trusted: an admitted address forged left of the client", trusted,
       {{"X-Forwarded-For", "10.1.2.3, 203.0.113.5"}}, 404},
      {"trusted: proxies skipped from the right", two_hops,
       {{"X-Forwarded-For", "10.1.2.3"}, {"X-Forwarded-For", "192.0.2.10"}}, 200},
      {"trusted: a Forwarded header is not read", trusted, {{"Forwarded", "for=10.1.2.3"}}, 404},
  };
  for (const auto& c : cases) {
    AppServer app(c.config);
    // Raw, so that empty fields and their order reach the server as written.
    std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    // Fields are written in order, with duplicates and empty values kept.
    for (const auto& [name, value] : c.fields) request += name + ": " + value + "\r\n";
    // The blank line ends the header block.
    const std::string reply = testsupport::RawExchange(app.port(), request + "\r\n");
    ASSERT_EQ(reply.rfind("HTTP/1.1 ", 0), 0u) << c.what << ": " << reply;
    // "HTTP/1.1 " is 9 characters, so substr(9, 3) is the status code. For example, "HTTP/1.1 404
    // Not Found" gives 404.
    EXPECT_EQ(std::stoi(reply.substr(9, 3)), c.metrics) << c.what;
  }
}

// One bad entry rejects the whole list even when the first entry is a valid CIDR block. The
// message has the form "<key>: not an address or CIDR block: <entry>".
TEST(AllowListTest, AnEntryThatIsNoAddressStopsTheStart) {
  for (const char* key : {"http.health_allow", "http.health_deep_allow", "http.metrics_allow"}) {
    testsupport::TempDir dir;
    platform::Config config(std::map<std::string, std::string, std::less<>>{{key, "10.0.0.0/8, monitor.example"}});
    platform::Server server;
    // The server is only created here, never started; the status from Create carries the error.
    platform::Status s = platform::Server::Create(config, MAILWEB_SOURCE_DIR, {}, &server);
    EXPECT_EQ(s.message(), std::string(key) + ": not an address or CIDR block: monitor.example");
  }
}

// Behind a TLS proxy the browser's Origin is https; only a trusted proxy's
// X-Forwarded-Proto makes that the server's own origin.
TEST(ForwardedProtoTest, OwnOriginIsHttpsOnlyThroughATrustedProxy) {
  // Every sign-in below fails at user-db (exit 1), so a POST that passes the origin check ends in
  // a 302.
  FakeBackend backend;
  backend.Install("user-db", "exit 1");
  struct Case {
    const char* what;
    std::string proxies;
    std::string proto;
    std::string origin_scheme;
    bool refused;
  } cases[] = {
      {"trusted proxy, https origin", "127.0.0.1", "https", "https", false},
      {"trusted proxy, plain http origin is another origin", "127.0.0.1", "https", "http", true},
      {"untrusted peer claims https", "10.0.0.0/8", "https", "https", true},
      {"untrusted peer, http origin", "10.0.0.0/8", "https", "http", false},
      {"no proxy at all", "", "", "http", false},
  };
  for (const auto& c : cases) {
    AppServer app(Settings{{"http.trusted_proxies", c.proxies}});
    Browser b(app.port());
    const std::string host = "mail.example.ac.jp";
    httplib::Headers headers = {{"Host", host}, {"Origin", c.origin_scheme + "://" + host}};
    // In the "no proxy at all" case no X-Forwarded-Proto header is sent.
    if (!c.proto.empty()) headers.emplace("X-Forwarded-Proto", c.proto);
    Response r = b.Post("/login", {{"username", "taro"}, {"password", "x"}}, headers);
    EXPECT_EQ(r.status, c.refused ? 403 : 302) << c.what;
  }
}

}  // namespace
