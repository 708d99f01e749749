/*
 * Runs a platform::Server on a background thread for a test and drives it with an httplib client
 * that acts like a browser. WithCookies adds the jar to each request, and Finish copies the reply
 * into a Response and updates the jar from its Set-Cookie headers.
 */
#include "support/http.h"

#include <gtest/gtest.h>

#include "platform/cookies.h"

namespace testsupport {

TestServer::TestServer(const std::string& base_dir, platform::Config config, platform::ActionTable actions,
                       platform::StateStore* store)
    : config_(std::make_unique<platform::Config>(std::move(config))) {
  platform::Status s = platform::Server::Create(*config_, base_dir, std::move(actions), &server_, store);
  // Port 0 lets the system choose a free port, which port() then reports.
  if (s.ok()) s = server_.Bind("127.0.0.1", 0);
  if (!s.ok()) {
    ADD_FAILURE() << "server did not start: " << s.message();
    // No thread is started here, so the destructor skips Stop and join.
    return;
  }
  thread_ = std::thread([this] { server_.Serve(); });
}

TestServer::~TestServer() {
  if (thread_.joinable()) {
    server_.Stop();
    thread_.join();
  }
}

Browser::Browser(int port) : client_("127.0.0.1", port) {
  // Each request uses a fresh connection and waits up to 120 seconds for the reply.
  client_.set_read_timeout(120, 0);
  client_.set_keep_alive(false);
}

httplib::Headers Browser::WithCookies(httplib::Headers headers) const {
  std::string jar;
  for (const auto& [name, value] : cookies) {
    // Cookies are joined as "a=1; b=2", in the map's name order.
    if (!jar.empty()) jar += "; ";
    jar += name + "=" + value;
  }
  if (!jar.empty()) headers.emplace("Cookie", jar);
  return headers;
}

Response Browser::Finish(const httplib::Result& result) {
  Response r;
  if (!result) {
    ADD_FAILURE() << "request failed: " << httplib::to_string(result.error());
    // A transport failure gives a Response with status 0 and an empty body.
    return r;
  }
  r.status = result->status;
  r.body = result->body;
  r.headers = result->headers;
  r.location = result->get_header_value("Location");
  for (auto [it, end] = result->headers.equal_range("Set-Cookie"); it != end; ++it) {
    r.set_cookies.push_back(it->second);
    std::string_view line = it->second;
    std::string_view pair = line.substr(0, line.find(';'));
    size_t eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // Only the part before the first ';' is the cookie itself; "sid=; Path=/" or any line holding
    // "Max-Age=0" removes sid from the jar.
    if (value.empty() || line.find("Max-Age=0") != std::string_view::npos) {
      cookies.erase(name);
    } else {
      cookies[name] = value;
    }
  }
  return r;
}

Response Browser::Get(const std::string& target, const httplib::Headers& headers) {
  return Finish(client_.Get(target, WithCookies(headers)));
}

std::string EncodeForm(const Form& form) {
  platform::Pairs pairs(form.begin(), form.end());
  return platform::EncodePairs(pairs);
}

Response Browser::Post(const std::string& target, const Form& form, const httplib::Headers& headers) {
  return Finish(client_.Post(target, WithCookies(headers), EncodeForm(form), "application/x-www-form-urlencoded"));
}

Response Browser::PostMultipart(const std::string& target, const Form& form) {
  httplib::MultipartFormDataItems items;
  // Each field is sent as a plain part with no file name and no content type.
  for (const auto& [name, value] : form) items.push_back({name, value, "", ""});
  return Finish(client_.Post(target, WithCookies({}), items));
}

}  // namespace testsupport
