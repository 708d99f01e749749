/*
 * Builds the URL of each App action by asking the router to reverse the action name, passing the
 * list name as the mlname parameter; Login takes no parameters.
 */
#include "routes/routes.h"

namespace routes::tApp {

namespace {

std::string Url(const platform::Router& router, std::string_view action, const platform::Pairs& params = {}) {
  // When Reverse yields no value, the result is the empty string, and callers get that rather than
  // a failure.
  return router.Reverse(action, params).value_or("");
}

}  // namespace

std::string Members(const platform::Router& router, std::string_view mlname) {
  return Url(router, "App.Members", {{"mlname", std::string(mlname)}});
}

std::string Config(const platform::Router& router, std::string_view mlname) {
  return Url(router, "App.Config", {{"mlname", std::string(mlname)}});
}

std::string Delete(const platform::Router& router, std::string_view mlname) {
  return Url(router, "App.Delete", {{"mlname", std::string(mlname)}});
}

std::string History(const platform::Router& router, std::string_view mlname) {
  return Url(router, "App.History", {{"mlname", std::string(mlname)}});
}

std::string MembersCsv(const platform::Router& router, std::string_view mlname) {
  return Url(router, "App.MembersCsv", {{"mlname", std::string(mlname)}});
}

std::string Login(const platform::Router& router) { return Url(router, "App.Login"); }

}  // namespace routes::tApp
