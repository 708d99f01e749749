#pragma once
// Reverse routes: the URLs of App's actions, from the route table.
//
//   routes::tApp::Members(router, "team")   -> "/members/team"
//   routes::tApp::Config(router, "a/b")     -> "/config/a%2Fb"
//   routes::tApp::Login(router)             -> "/login"
//
// A name is encoded as one path segment: it can never change the path, add
// a query or break a header. An action missing from the route table is a
// fault of the deployment and gives the empty text.

#include <string>
#include <string_view>

#include "platform/router.h"

namespace routes::tApp {

std::string Members(const platform::Router& router, std::string_view mlname);
std::string Config(const platform::Router& router, std::string_view mlname);
std::string Delete(const platform::Router& router, std::string_view mlname);
std::string History(const platform::Router& router, std::string_view mlname);
std::string MembersCsv(const platform::Router& router, std::string_view mlname);
std::string Login(const platform::Router& router);

}  // namespace routes::tApp
