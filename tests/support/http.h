#pragma once
// A real server on a free port of 127.0.0.1, and a browser-like client that
// keeps cookies, for tests that go through HTTP.
//
//   TestServer server(base_dir, config, std::move(actions));
//   Browser browser(server.port());
//   auto r = browser.Post("/login", {{"username", "taro"}, {"password", "x"}});
//   EXPECT_EQ(r.status, 302);
//   EXPECT_EQ(r.location, "/");

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/actions.h"
#include "platform/config.h"
#include "platform/server.h"

namespace testsupport {

class TestServer {
 public:
  // Starts serving `base_dir` (conf/routes, views/) with `actions`; fails the
  // test when the server cannot start.
  // `store` (may be null) keeps revoked sessions and must outlive the server.
  TestServer(const std::string& base_dir, platform::Config config, platform::ActionTable actions,
             platform::StateStore* store = nullptr);
  ~TestServer();

  int port() const { return server_.port(); }
  const platform::Site& site() const { return server_.site(); }

 private:
  std::unique_ptr<platform::Config> config_;
  platform::Server server_;
  std::thread thread_;
};

struct Response {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  std::string location;  // the Location header, if any
  std::vector<std::string> set_cookies;
  bool Has(const std::string& text) const { return body.find(text) != std::string::npos; }
};

using Form = std::vector<std::pair<std::string, std::string>>;

class Browser {
 public:
  explicit Browser(int port);

  Response Get(const std::string& target, const httplib::Headers& headers = {});
  // An application/x-www-form-urlencoded post.
  Response Post(const std::string& target, const Form& form, const httplib::Headers& headers = {});
  // A multipart/form-data post.
  Response PostMultipart(const std::string& target, const Form& form);

  // The cookie jar: name -> value, as the browser would send them.
  std::map<std::string, std::string> cookies;

 private:
  Response Finish(const httplib::Result& result);
  httplib::Headers WithCookies(httplib::Headers headers) const;
  httplib::Client client_;
};

// "a=1&b=x%20y" for the pairs of `form`.
std::string EncodeForm(const Form& form);

}  // namespace testsupport
