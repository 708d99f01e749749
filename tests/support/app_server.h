#pragma once
// The real application (App's actions, the repository's conf/routes and
// views/) on a free port, for tests that go through HTTP.
//
//   FakeBackend backend;  backend.Install("mm-lists", "...");
//   AppServer app({{"mlist.limit.members", "2"}});
//   Browser b(app.port());
//   SignInAs(b, app, {"taro", "1001", {"taro@example.ac.jp"}});
//   auto page = b.Get("/");

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/state_store.h"
#include "support/http.h"
#include "support/temp_dir.h"

namespace testsupport {

class AppServer {
 public:
  // `config` holds the configuration keys of the test; app.secret is set,
  // and the state store is a fresh SQLite file unless `config` names one.
  explicit AppServer(std::map<std::string, std::string, std::less<>> config = {});
  ~AppServer();
  int port() const { return server_->port(); }
  const platform::Site& site() const { return server_->site(); }
  platform::StateStore& store() const { return *store_; }

 private:
  TempDir dir_;
  std::unique_ptr<platform::StateStore> store_;
  std::unique_ptr<TestServer> server_;
};

// Gives `browser` the signed session `session`, with a fresh id and the
// times of a session that has just begun, as the server would.
void WriteSession(Browser& browser, const AppServer& app, const platform::Pairs& session);

// The application's keys of the session `browser` holds, as the server
// signed it (the frame's id and times left out); nullopt when there is no
// session cookie or its signature is wrong.
std::optional<platform::Pairs> ReadSession(const Browser& browser, const AppServer& app);

// The pairs of the flash or kept-errors cookie `name` that `browser` holds,
// checked as the server checks them (signed, for the session the browser
// holds): none when there is no such cookie, {{"(bad signature)", value}}
// when the check fails.
platform::Pairs ReadBoundCookie(const Browser& browser, const AppServer& app, const std::string& name);

// Gives `browser` the flash or kept-errors cookie `name` holding `pairs`,
// signed for the session it holds now (write the session first).
void WriteBoundCookie(Browser& browser, const AppServer& app, const std::string& name, const platform::Pairs& pairs);

struct TestUser {
  std::string id;                   // auth_id: the account name
  std::string uid;                  // auth_uid
  std::vector<std::string> emails;  // auth_email is the first
};

// Gives `browser` a session signed in as `user`, as a successful sign-in
// would (the four identity keys), without running user-db.
void SignInAs(Browser& browser, const AppServer& app, const TestUser& user);

}  // namespace testsupport
