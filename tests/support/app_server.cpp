#include "support/app_server.h"

#include "controllers/app.h"
#include "platform/cookies.h"

namespace testsupport {

namespace {
constexpr const char* kSecret = "test-secret";
}

AppServer::AppServer(std::map<std::string, std::string, std::less<>> config) {
  config.emplace("app.secret", kSecret);
  platform::ActionTable actions;
  controllers::RegisterApp(&actions);
  server_ = std::make_unique<TestServer>(MAILWEB_SOURCE_DIR, platform::Config(std::move(config)), std::move(actions));
}

void SignInAs(Browser& browser, const AppServer& app, const TestUser& user) {
  std::string joined;
  for (const auto& e : user.emails) joined += (joined.empty() ? "" : ",") + e;
  platform::Pairs session{{"auth_id", user.id},
                          {"auth_uid", user.uid},
                          {"auth_email", user.emails.empty() ? "" : user.emails.front()},
                          {"auth_emails", joined}};
  browser.cookies[app.site().session_cookie] = app.site().signer.Sign(platform::PackPairs(session));
}

}  // namespace testsupport
