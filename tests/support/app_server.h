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
#include <string>
#include <vector>

#include "support/http.h"

namespace testsupport {

class AppServer {
 public:
  // `config` holds the configuration keys of the test; app.secret is set.
  explicit AppServer(std::map<std::string, std::string, std::less<>> config = {});
  int port() const { return server_->port(); }
  const platform::Site& site() const { return server_->site(); }

 private:
  std::unique_ptr<TestServer> server_;
};

struct TestUser {
  std::string id;                   // auth_id: the account name
  std::string uid;                  // auth_uid
  std::vector<std::string> emails;  // auth_email is the first
};

// Gives `browser` a session signed in as `user`, as a successful sign-in
// would (the four identity keys), without running user-db.
void SignInAs(Browser& browser, const AppServer& app, const TestUser& user);

}  // namespace testsupport
