// The frame end to end: real HTTP requests through every stage, with
// actions and a gate of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/log.h"
#include "support/http.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::Browser;
using testsupport::Response;
using testsupport::TempDir;
using testsupport::TestServer;

// Route table written to conf/routes: method, path, action. A `:a` segment binds a route parameter
// and `*filepath` takes the rest of the path. Several paths lead to App.Echo so one action can
// show which source of `a` wins. The Static routes are not under "App", so the interceptor added
// for "App" is expected not to run for them.
constexpr const char* kRoutes = R"(
GET   /show               App.Show
GET   /                   App.Show
POST  /session            App.SetSession
GET   /flash              App.PutFlash
POST  /fail               App.Fail
GET   /boom               App.Boom
POST  /fits               App.Fits
GET   /forbidden          App.Forbidden
GET   /echo               App.Echo
POST  /echo/:a            App.Echo
POST  /echo               App.Echo
GET   /item/:name         App.Show
GET   /go                 App.Go
GET   /gate               App.Gated
GET   /wait               App.Wait
GET   /boom-late          App.BoomLate
POST  /change             App.Change
GET   /public/*filepath   Static.Serve("public")
GET   /dir/*filepath      Static.ServeDir("public")
)";

// Shared between the test and the server's threads.
struct Probe {
  // Incremented on server threads by every run of the App interceptor and read by the test thread,
  // hence atomic.
  std::atomic<int> gate_runs{0};
  // Guards `waiting`; `arrived` is signalled each time another App.Wait request comes in.
  std::mutex mutex;
  std::condition_variable arrived;
  int waiting = 0;
};

// The probe is captured by value in the lambdas, so it stays alive as long as the table does,
// whichever of the test or server lets go last.
ActionTable TestActions(std::shared_ptr<Probe> probe) {
  ActionTable t;
  // Returning nullopt lets the routed action run; returning a result answers with it instead, as
  // the 302 in the gate test shows.
  t.AddInterceptor("App", [probe](RequestContext& c) -> std::optional<ActionResult> {
    ++probe->gate_runs;
    // The gate runs after parameters, session and flash are in place.
    auto user = c.session.find("user");
    // E.g. GET /gate?a=1 with user "hanako" sets "1/hanako"; with no user it sets "1/".
    c.page_values.set("gate_saw", BindText(c.params, "a") + "/" + (user == c.session.end() ? "" : user->second));
    // Only App.Gated is turned away, and only while the session has no "user" key.
    if (c.action == "App.Gated" && c.session.find("user") == c.session.end()) {
      // Writing the session here is why the gate's redirect carries two Set-Cookie headers,
      // session and flash.
      c.session["remembered"] = c.request.url;
      c.flash_out["msg"] = "from gate";
      return ActionResult::Redirect("App.Show");
    }
    return std::nullopt;
  });
  t.Add("App.Show", [](RequestContext& c) { return ActionResult::Render(); });
  // Renders App.Show's view for an action that has no view of its own.
  t.Add("App.Gated", [](RequestContext& c) { return ActionResult::RenderPageOf("App.Show"); });
  t.Add("App.SetSession", [](RequestContext& c) {
    std::string user = BindText(c.params, "user");
    // An empty user empties the session, which the session test expects to delete the cookie
    // rather than write an empty one.
    if (user.empty()) {
      c.session.clear();
    } else {
      c.session["user"] = user;
    }
    return ActionResult::Redirect("App.Show");
  });
  t.Add("App.PutFlash", [](RequestContext& c) {
    c.flash_out["msg"] = "hello";
    return ActionResult::Redirect("App.Show");
  });
  t.Add("App.Fail", [](RequestContext& c) {
    // Both "name" checks fail, but the next page is expected to show only "first error": the first
    // message per key is kept.
    c.validation.Check("name", "", Required{}).Message("first %s", "error");
    c.validation.Check("name", "toolong", MaxSize{3}).Message("second");
    // An empty key lands under `errors._`; the "100%" text is expected to come out unchanged
    // though it is given no arguments.
    c.validation.Check("", "", Required{}).Message("100% unkeyed");
    // Keep carries the errors to the next request in a cookie (MAILWEB_ERRORS), which that request
    // then deletes.
    c.validation.Keep();
    c.flash_out["name"] = BindText(c.params, "name");
    return ActionResult::Redirect("App.Show");
  });
  t.Add("App.Fits", [](RequestContext& c) {
    // A flash built here, not the request's own, so its size is set by the posted `v` alone.
    Flash flash{{"v", BindText(c.params, "v")}};
    // The posted `e` is passed as an argument, not as the format, so its length drives
    // KeptErrorsFit without any % in it being read.
    c.validation.Check("e", "", Required{}).Message("%s", BindText(c.params, "e"));
    // First half is the flash verdict, second the kept-errors verdict: 2000 bytes of `v` and a
    // short `e` give "fits/fits", 4000 of each give "too big/too big".
    c.page_values.set("value", std::string(FlashFits(c, flash) ? "fits" : "too big") + "/" +
                                   (KeptErrorsFit(c) ? "fits" : "too big"));
    return ActionResult::RenderPageOf("App.Show");
  });
  // The test expects a 500 page without this text and a log line "panic: kaboom: GET /boom".
  t.Add("App.Boom", [](RequestContext& c) -> ActionResult { throw std::runtime_error("kaboom"); });
  // Session, flash and kept errors are all set before the throw; the 500 answer is expected to
  // carry all three cookies.
  t.Add("App.BoomLate", [](RequestContext& c) -> ActionResult {
    c.session["user"] = "before the failure";
    c.flash_out["msg"] = "kept";
    c.validation.Check("name", "", Required{}).Message("kept error");
    c.validation.Keep();
    throw std::runtime_error("late kaboom");
  });
  t.Add("App.Forbidden", [](RequestContext& c) {
    c.session["user"] = "set-before-error";
    // Set before returning Error, and the error page is expected to keep 403 rather than turn it
    // into 500.
    c.status = 403;
    return ActionResult::Error("not yours");
  });
  // A failing post: `state` says what the action tells of the change.
  t.Add("App.Change", [](RequestContext& c) {
    // Empty `state` gives a bare Error, so the page shows no notice and neither change flag;
    // "maybe" gives kMaybe and any other value kUnchanged, both with the notice.
    const std::string state = BindText(c.params, "state");
    if (state.empty()) return ActionResult::Error("backend said: see /var/log/x");
    return ActionResult::Failure("変更できませんでした。",
                                 state == "maybe" ? ChangeState::kMaybe : ChangeState::kUnchanged,
                                 "backend said: see /var/log/x");
  });
  // Which of query, body or route supplies `a` is left to BindText and the pipeline; this only
  // shows the winner.
  t.Add("App.Echo", [](RequestContext& c) {
    c.page_values.set("value", BindText(c.params, "a"));
    return ActionResult::RenderPageOf("App.Show");
  });
  t.Add("App.Go", [](RequestContext& c) {
    // A given `to` is sent back as the redirect URL as it stands; otherwise `name` fills
    // App.Show's /item/:name route and `x` goes into the query.
    std::string to = BindText(c.params, "to");
    if (!to.empty()) return ActionResult::RedirectToUrl(to);
    return ActionResult::Redirect("App.Show", {{"name", BindText(c.params, "name")}, {"x", "1 2"}});
  });
  // Each request counts itself in and wakes the ones already waiting, then waits until three are
  // inside or 20 seconds pass. Only requests served at the same time can all see "met".
  t.Add("App.Wait", [probe](RequestContext& c) {
    std::unique_lock<std::mutex> lock(probe->mutex);
    ++probe->waiting;
    probe->arrived.notify_all();
    // The predicate is rechecked on every wake-up, and the lock is released while waiting so the
    // other requests can count themselves in.
    bool met = probe->arrived.wait_for(lock, std::chrono::seconds(20), [&] { return probe->waiting >= 3; });
    c.page_values.set("value", met ? "met" : "alone");
    return ActionResult::RenderPageOf("App.Show");
  });
  return t;
}

// The request id of an answer, from its X-Request-Id header ("" when none).
std::string RequestId(const Response& r) {
  auto it = r.headers.find("X-Request-Id");
  return it == r.headers.end() ? std::string() : it->second;
}

// Whether `log` holds a line of `level` and request `id` that is `text`.
bool HasLine(const testsupport::LogCapture& log, const std::string& level, const std::string& id,
             const std::string& text) {
  // All three of level, request id and text must match exactly; a line that merely contains `text`
  // does not count.
  for (const auto& line : log.Lines()) {
    if (line.level == level && line.request_id == id && line.text == text) return true;
  }
  return false;
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  // Writes an app tree into the temp dir and starts a server on it. std::map::merge leaves a key
  // already in `values` as it is, so `extra` adds settings but cannot replace app.secret.
  void Start(std::map<std::string, std::string, std::less<>> extra) {
    base_.Write("conf/routes", kRoutes);
    // The page goes where {{{content}}} stands and its title where {{page_title}} stands.
    base_.Write("views/layout.html", "<html>{{page_title}}|{{{content}}}</html>");
    // The comment line gives the page its title. Every field ends with ';' so tests can match a
    // whole field, e.g. "user=;" for an empty one.
    base_.Write("views/App/Show.html",
                "{{! title: Show page }}\n"
                "value={{value}};flash={{flash.msg}};name={{flash.name}};err={{errors.name}};"
                "top={{errors._}};user={{session.user}};gate={{gate_saw}};index={{url.App.Show}}");
    base_.Write("views/errors/404.html", "404 page: id={{request_id}}");
    base_.Write("views/errors/error.html",
                "error page {{status}}: notice={{notice}};unchanged={{#unchanged}}yes{{/unchanged}};"
                "maybe={{#maybe_changed}}yes{{/maybe_changed}};id={{request_id}};user={{session.user}}");
    base_.Write("public/site.css", "body{}");
    base_.Write("public/sub/a.txt", "A");
    // A file outside public/ plus a symlink inside public/ pointing at it; static serving is
    // expected to give 404 for the link.
    base_.Write("secret.txt", "do not serve");
    std::filesystem::create_symlink(base_.path() + "/secret.txt", base_.path() + "/public/link.txt");
    // The secret used to sign cookies; the other secret in the session test must not be accepted.
    std::map<std::string, std::string, std::less<>> values{{"app.secret", "test-secret-of-at-least-32-bytes"}};
    values.merge(extra);
    server_ = std::make_unique<TestServer>(base_.path(), Config(values), TestActions(probe_));
  }

  // Each Browser keeps its own cookie jar, so tests that use two are isolated.
  Browser NewBrowser() { return Browser(server_->port()); }

  // Members are destroyed in reverse order, so server_ stops before probe_ and the temp dir are
  // removed.
  TempDir base_;
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  std::unique_ptr<TestServer> server_;
};

TEST_F(PipelineTest, RendersThePageInsideTheLayoutWithItsTitle) {
  Browser b = NewBrowser();
  Response r = b.Get("/show");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.find("Content-Type")->second, "text/html; charset=utf-8");
  EXPECT_TRUE(r.Has("<html>Show page|value=;")) << r.body;
  // Of App.Show's three routes the page is expected to link /show, the first in the table.
  EXPECT_TRUE(r.Has("index=/show")) << r.body;
}

TEST_F(PipelineTest, UnknownPathGetsThe404PageWithoutGateOrCookies) {
  Browser b = NewBrowser();
  Response r = b.Get("/nowhere?x=1");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.Has("404 page: id=" + RequestId(r))) << r.body;
  EXPECT_EQ(probe_->gate_runs, 0);
  // Neither the gate ran nor was any cookie set for an unmatched path.
  EXPECT_TRUE(r.set_cookies.empty());
  // POST /show is 404, not a method error, since only GET is routed there.
  EXPECT_EQ(b.Post("/show", {}).status, 404);  // a known path with another method
}

TEST_F(PipelineTest, SessionSurvivesRequestsAndATamperedOrForeignCookieIsEmpty) {
  Browser b = NewBrowser();
  Response set = b.Post("/session", {{"user", "taro"}});
  EXPECT_EQ(set.status, 302);
  EXPECT_EQ(set.location, "/show");
  ASSERT_EQ(b.cookies.count("MAILWEB_SESSION"), 1u);
  EXPECT_TRUE(b.Get("/show").Has("user=taro;"));

  std::string good = b.cookies["MAILWEB_SESSION"];
  // Keeps the cookie up to and including the first '-' and swaps the rest for a new payload, so
  // the kept signature no longer matches its content.
  std::string forged = good.substr(0, good.find('-') + 1) + PackPairs({{"user", "root"}});
  b.cookies["MAILWEB_SESSION"] = forged;
  EXPECT_TRUE(b.Get("/show").Has("user=;"));

  // A value signed with another secret means nothing here.
  CookieSigner other("another-secret");
  b.cookies["MAILWEB_SESSION"] = other.Sign(PackPairs({{"user", "root"}}));
  EXPECT_TRUE(b.Get("/show").Has("user=;"));

  // Emptying a session that held keys deletes the cookie.
  b.cookies["MAILWEB_SESSION"] = good;
  Response cleared = b.Post("/session", {{"user", ""}});
  EXPECT_EQ(b.cookies.count("MAILWEB_SESSION"), 0u);
  // Exactly one deleting Set-Cookie: empty value, Max-Age=0 and an expiry at the epoch.
  EXPECT_EQ(std::count(cleared.set_cookies.begin(), cleared.set_cookies.end(),
                       "MAILWEB_SESSION=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT"),
            1);
}

TEST_F(PipelineTest, FlashLivesForExactlyOneRequest) {
  Browser b = NewBrowser();
  EXPECT_EQ(b.Get("/flash").status, 302);
  EXPECT_TRUE(b.Get("/show").Has("flash=hello;"));
  // The second read finds the flash gone: it lives for exactly one request.
  EXPECT_TRUE(b.Get("/show").Has("flash=;"));
}

TEST_F(PipelineTest, KeptErrorsReachTheNextRequestOnlyWithTheFirstPerKey) {
  Browser b = NewBrowser();
  Response post = b.Post("/fail", {{"name", "typed value"}});
  EXPECT_EQ(post.status, 302);
  Response page = b.Get("/show");
  EXPECT_TRUE(page.Has("name=typed value;err=first error;top=100% unkeyed;")) << page.body;
  // The kept-errors cookie that came with that request was deleted.
  EXPECT_EQ(b.cookies.count("MAILWEB_ERRORS"), 0u);
  // Kept errors also last one request; the one after shows none.
  EXPECT_TRUE(b.Get("/show").Has("err=;top=;"));
}

TEST_F(PipelineTest, GateSeesParametersAndSessionAndItsRedirectCarriesCookies) {
  Browser b = NewBrowser();
  Response turned = b.Get("/gate?a=1");
  EXPECT_EQ(turned.status, 302);
  EXPECT_EQ(turned.location, "/show");
  EXPECT_EQ(turned.set_cookies.size(), 2u);  // session and flash
  Response after = b.Get("/show");
  EXPECT_TRUE(after.Has("flash=from gate;")) << after.body;

  b.Post("/session", {{"user", "hanako"}});
  // With a user in the session the gate passes and records "1/hanako" before App.Gated renders.
  EXPECT_TRUE(b.Get("/gate?a=1").Has("gate=1/hanako;"));
}

TEST_F(PipelineTest, ErrorPagesKeepTheStatusSetBeforeAndCarryCookies) {
  Browser b = NewBrowser();
  Response r = b.Get("/forbidden");
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(r.Has("error page 403: notice=;unchanged=yes;maybe=;id=" + RequestId(r) + ";user=set-before-error"))
      << r.body;
  EXPECT_EQ(b.cookies.count("MAILWEB_SESSION"), 1u);
}

// The error page shows the action's notice, what became of the change, and
// the request id; the technical text goes to the log under that id alone.
TEST_F(PipelineTest, AnErrorPageShowsTheNoticeTheChangeAndTheRequestIdButNotTheText) {
  // `shown` is the part of the error page between the status and the request id.
  struct Case {
    std::string state;  // posted to App.Change
    std::string shown;
  } cases[] = {
      {"", "notice=;unchanged=;maybe=;"},  // a post that says nothing: neither
      {"none", "notice=変更できませんでした。;unchanged=yes;maybe=;"},
      {"maybe", "notice=変更できませんでした。;unchanged=;maybe=yes;"},
  };
  for (const auto& c : cases) {
    Browser b = NewBrowser();
    // Scoped to one case, so only that request's lines are checked.
    testsupport::LogCapture log;
    Response r = b.Post("/change", {{"state", c.state}});
    EXPECT_EQ(r.status, 500) << c.state;
    const std::string id = RequestId(r);
    EXPECT_TRUE(r.Has("error page 500: " + c.shown + "id=" + id + ";")) << c.state << ": " << r.body;
    // The technical text is kept out of the page and is expected only in the log, under the same
    // id.
    EXPECT_FALSE(r.Has("backend said")) << c.state;
    EXPECT_TRUE(HasLine(log, "error", id, "answered 500 to POST /change: backend said: see /var/log/x")) << c.state;
  }
}

// Every answer names its request: pages, redirects, refusals, static files.
// Ids differ between requests, and only that request's log lines carry it.
TEST_F(PipelineTest, EveryAnswerCarriesItsOwnRequestId) {
  Browser b = NewBrowser();
  testsupport::LogCapture log;
  std::set<std::string> ids;
  for (const char* path : {"/show", "/flash", "/nowhere", "/public/site.css", "/show"}) {
    Response r = b.Get(path);
    const std::string id = RequestId(r);
    EXPECT_EQ(id.size(), 12u) << path;
    EXPECT_EQ(id.find_first_not_of("23456789ABCDEFGHJKLMNPQRSTUVWXYZ"), std::string::npos) << path << ": " << id;
    ids.insert(id);
  }
  // Five requests, "/show" twice, yet five distinct ids.
  EXPECT_EQ(ids.size(), 5u);
  Response missing = b.Get("/nowhere");
  EXPECT_TRUE(HasLine(log, "info", RequestId(missing), "answered 404 to GET /nowhere: Not Found"));
  platform::log::Info("outside any request");
  // A log line outside any request carries an empty id.
  EXPECT_TRUE(HasLine(log, "info", "", "outside any request"));
}

TEST_F(PipelineTest, AFailureInsideARequestGivesThe500PageAndServingGoesOn) {
  Browser b = NewBrowser();
  testsupport::LogCapture log;
  Response r = b.Get("/boom");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.Has("error page 500: notice=;unchanged=yes;maybe=;id=" + RequestId(r) + ";")) << r.body;
  EXPECT_FALSE(r.Has("kaboom"));
  EXPECT_TRUE(HasLine(log, "error", RequestId(r), "panic: kaboom: GET /boom"));
  // The server keeps serving after the thrown exception.
  EXPECT_EQ(b.Get("/show").status, 200);
}

TEST_F(PipelineTest, The500PageAfterAFailureCarriesTheRequestsCookies) {
  Browser b = NewBrowser();
  Response r = b.Get("/boom-late");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(r.Has("id=" + RequestId(r) + ";user=before the failure")) << r.body;
  EXPECT_FALSE(r.Has("late kaboom"));
  EXPECT_EQ(r.set_cookies.size(), 3u);  // session, flash, kept errors
  Response next = b.Get("/show");
  EXPECT_TRUE(next.Has("flash=kept;")) << next.body;
  EXPECT_TRUE(next.Has("err=kept error;")) << next.body;
  EXPECT_TRUE(next.Has("user=before the failure;")) << next.body;
}

TEST_F(PipelineTest, QueryBeatsBodyAndBodyBeatsRoute) {
  Browser b = NewBrowser();
  EXPECT_TRUE(b.Post("/echo?a=query", {{"a", "body"}}).Has("value=query;"));
  EXPECT_TRUE(b.Post("/echo/route", {{"a", "body"}}).Has("value=body;"));
  EXPECT_TRUE(b.Post("/echo/route", {}).Has("value=route;"));
  // With `a` sent twice in a multipart body, the first value wins.
  EXPECT_TRUE(b.PostMultipart("/echo", {{"a", "multi part"}, {"a", "second"}}).Has("value=multi part;"));
  // Percent-escapes are decoded as UTF-8, and %20 becomes a space.
  EXPECT_TRUE(b.Get("/echo?a=%E3%81%82%20b").Has("value=あ b;"));
}

TEST_F(PipelineTest, LargeFormBodiesAreRead) {
  Browser b = NewBrowser();
  std::string big(200000, 'x');
  // 200000 bytes, well beyond one read of the socket.
  EXPECT_TRUE(b.Post("/echo", {{"a", big}}).Has("value=" + big + ";"));
}

// The Location header as it goes over the wire: the HTTP client library
// unescapes header values, so read the bytes ourselves.
std::string RawLocation(int port, const std::string& target) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), 0);
  std::string reply;
  char buf[4096];
  // Connection: close makes the server close after its reply, so recv returns 0 and ends the loop.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  size_t at = reply.find("\r\nLocation: ");
  if (at == std::string::npos) return "";
  // 12 is the length of "\r\nLocation: ".
  at += 12;
  return reply.substr(at, reply.find("\r\n", at) - at);
}

TEST_F(PipelineTest, ActionsCanTellWhetherFlashAndErrorsFitTheirCookies) {
  Browser b = NewBrowser();
  EXPECT_TRUE(b.Post("/fits", {{"v", std::string(2000, 'a')}, {"e", "short"}}).Has("value=fits/fits;"));
  EXPECT_TRUE(b.Post("/fits", {{"v", std::string(4000, 'a')}, {"e", std::string(4000, 'e')}})
                  .Has("value=too big/too big;"));
}

TEST_F(PipelineTest, RedirectsEncodeParametersAndNeverCarryLineBreaks) {
  // The route segment keeps %2F and the CR LF escaped, and the space in x is sent as %20.
  EXPECT_EQ(RawLocation(server_->port(), "/go?name=a%2Fb%0D%0Ac"), "/item/a%2Fb%0D%0Ac?x=1%202");
  // Even a raw `to` keeps CR and LF percent-encoded, so it cannot start a new header line.
  EXPECT_EQ(RawLocation(server_->port(), "/go?to=%2Fshow%0D%0ASet-Cookie:%20x=1"), "/show%0D%0ASet-Cookie: x=1");
  Browser b = NewBrowser();
  b.Get("/go?to=%2Fshow%0D%0ASet-Cookie:%20x=1");
  // No cookie "x" reached the browser.
  EXPECT_EQ(b.cookies.count("x"), 0u);
}

TEST_F(PipelineTest, StaticFilesStayInsideTheirDirectoryAndSkipTheGate) {
  Browser b = NewBrowser();
  Response css = b.Get("/public/site.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.body, "body{}");
  EXPECT_EQ(css.headers.find("Content-Type")->second, "text/css; charset=utf-8");
  EXPECT_EQ(b.Get("/public/sub/a.txt").body, "A");
  // Dot-dot segments plain and escaped, escaped slashes, absolute paths, the symlink out, a
  // missing file, a directory and the bare prefix: each must be 404 without leaking the secret.
  for (const char* attempt : {"/public/../secret.txt", "/public/%2e%2e/secret.txt", "/public/..%2Fsecret.txt",
                              "/public/sub/..%2F..%2Fsecret.txt", "/public//etc/passwd", "/public/%2Fetc%2Fpasswd",
                              "/public/link.txt", "/public/missing.css", "/public/sub", "/public/"}) {
    Response r = b.Get(attempt);
    EXPECT_EQ(r.status, 404) << attempt;
    EXPECT_FALSE(r.Has("do not serve")) << attempt;
  }
  // ServeDir answers a directory with a listing of its entries.
  Response listing = b.Get("/dir/sub");
  EXPECT_EQ(listing.status, 200);
  EXPECT_TRUE(listing.Has("a.txt")) << listing.body;
  EXPECT_EQ(probe_->gate_runs, 0);
}

TEST_F(PipelineTest, RequestsAreServedConcurrently) {
  std::vector<std::thread> threads;
  std::vector<std::string> bodies(3);
  for (int i = 0; i < 3; ++i) {
    // Each thread has its own Browser and writes only its own slot; `bodies` is sized beforehand
    // so those slots never move.
    threads.emplace_back([&, i] { bodies[i] = Browser(server_->port()).Get("/wait").body; });
  }
  for (auto& t : threads) t.join();
  // Served one at a time, the first request would have waited 20 seconds alone and answered
  // "alone".
  for (const auto& body : bodies) EXPECT_NE(body.find("value=met;"), std::string::npos) << body;
}

TEST_F(PipelineTest, ResponsesAreNotCompressedUnlessEnabled) {
  Browser b = NewBrowser();
  Response r = b.Get("/show", {{"Accept-Encoding", "gzip"}});
  // Compression is off unless results.compressed is set, even when the client accepts gzip.
  EXPECT_EQ(r.headers.count("Content-Encoding"), 0u);
}

class CompressedPipelineTest : public PipelineTest {
 protected:
  // Same server as the base fixture with compression turned on.
  void SetUp() override { Start({{"results.compressed", "true"}}); }
};

TEST_F(CompressedPipelineTest, ResponsesAreCompressedForClientsThatAcceptIt) {
  httplib::Client raw("127.0.0.1", server_->port());
  // Without decompression the Content-Encoding header is seen as the server sent it.
  raw.set_decompress(false);
  auto r = raw.Get("/show", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
  auto plain = raw.Get("/show");
  // A request without Accept-Encoding is answered uncompressed.
  EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
}

}  // namespace
}  // namespace platform
