/*
 * Starts the real application for HTTP tests and forges or reads the cookies its server signs.
 * AppServer fills in a secret and a state path under its temp dir, opens the state store,
 * registers App's actions and hands both to a TestServer. The cookie helpers use the site's two
 * signers. The session cookie is signed alone. Bound cookies go through the flash signer, keyed by
 * the id of the session the browser holds now, so write the session before them.
 */
#include "support/app_server.h"

#include <chrono>
#include <stdexcept>

#include "controllers/app.h"
#include "platform/cookies.h"
#include "platform/pairs.h"
#include "platform/session_stamp.h"

namespace testsupport {

namespace {
constexpr const char* kSecret = "test-secret-of-at-least-32-bytes";

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}
}  // namespace

AppServer::AppServer(std::map<std::string, std::string, std::less<>> config) {
  // emplace keeps a value the test already gave, so a test's own app.secret or state.path wins
  // over these.
  config.emplace("app.secret", kSecret);
  config.emplace("state.path", dir_.path() + "/state.db");
  platform::Config loaded(std::move(config));
  if (platform::Status s = platform::OpenStateStore(loaded, &store_); !s.ok()) throw std::runtime_error(s.message());
  platform::ActionTable actions;
  if (platform::Status s = controllers::RegisterApp(&actions, loaded, store_.get()); !s.ok()) {
    throw std::runtime_error(s.message());
  }
  server_ = std::make_unique<TestServer>(MAILWEB_SOURCE_DIR, std::move(loaded), std::move(actions), store_.get());
}

// Stops the server before the store and temp dir it was handed go away.
AppServer::~AppServer() { server_.reset(); }

void WriteSession(Browser& browser, const AppServer& app, const platform::Pairs& session) {
  platform::Pairs pairs = session;
  const int64_t now = Now();
  // Fresh id, with the start and last-seen times both now, as for a session that has just begun.
  platform::AppendStamp({platform::NewSessionId(), now, now}, &pairs);
  browser.cookies[app.site().session_cookie] = app.site().signer.Sign(platform::PackPairs(pairs));
}

std::optional<platform::Pairs> ReadSession(const Browser& browser, const AppServer& app) {
  auto it = browser.cookies.find(app.site().session_cookie);
  if (it == browser.cookies.end()) return std::nullopt;
  auto payload = app.site().signer.Verify(it->second);
  if (!payload) return std::nullopt;
  platform::Pairs pairs = platform::UnpackPairs(*payload);
  // Strips the id and times, so only the application's own keys are returned.
  platform::TakeStamp(&pairs);
  return pairs;
}

namespace {

// The id of the session `browser` holds; empty when it holds none.
std::string SessionIdOf(const Browser& browser, const AppServer& app) {
  auto it = browser.cookies.find(app.site().session_cookie);
  if (it == browser.cookies.end()) return {};
  auto payload = app.site().signer.Verify(it->second);
  if (!payload) return {};
  platform::Pairs pairs = platform::UnpackPairs(*payload);
  return platform::TakeStamp(&pairs).id;
}

}  // namespace

platform::Pairs ReadBoundCookie(const Browser& browser, const AppServer& app, const std::string& name) {
  auto it = browser.cookies.find(name);
  if (it == browser.cookies.end()) return {};
  auto payload = app.site().flash_signer.Verify(it->second, SessionIdOf(browser, app));
  // A failed check yields the raw value under a marker key rather than nothing, so tests can tell
  // a bad cookie from a missing one.
  return payload ? platform::UnpackPairs(*payload) : platform::Pairs{{"(bad signature)", it->second}};
}

void WriteBoundCookie(Browser& browser, const AppServer& app, const std::string& name, const platform::Pairs& pairs) {
  browser.cookies[name] = app.site().flash_signer.Sign(platform::PackPairs(pairs), SessionIdOf(browser, app));
}

void SignInAs(Browser& browser, const AppServer& app, const TestUser& user) {
  std::string joined;
  // Comma-joined, e.g. {a, b} gives "a,b". With no emails, both auth_email and auth_emails are "".
  for (const auto& e : user.emails) joined += (joined.empty() ? "" : ",") + e;
  WriteSession(browser, app,
             {{"auth_id", user.id},
              {"auth_uid", user.uid},
              {"auth_email", user.emails.empty() ? "" : user.emails.front()},
              {"auth_emails", joined}});
}

}  // namespace testsupport
