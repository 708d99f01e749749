#pragma once
// One HTTP/1.1 connection to one server, http:// or https://, kept open
// between exchanges (Boost.Beast): what the REST client sends through.
//
//   HttpClient http("http://127.0.0.1:8001/3.1", "restadmin:secret", std::chrono::seconds(10));
//   HttpExchange x;
//   x.method = "GET";
//   x.target = "/lists";                 // appended to the URL's path
//   platform::Status st = http.Send(&x); // then x.status, x.response_body, x.location
//
// The timeout bounds each wait for progress (resolving, connecting, the TLS
// handshake, any byte sent or received), not the exchange: an answer that
// keeps arriving may take longer, up to 60 times the timeout in all. An error
// Status means that no HTTP answer arrived (a URL it cannot use, refused,
// timed out, a certificate that does not hold); every HTTP status is an
// answer. Over https the server's certificate is checked against the
// system's authorities and the URL's host name. A kept connection that the
// server has closed meanwhile is opened again once, before anything of the
// answer arrived. Use from one thread at a time.

#include <chrono>
#include <memory>
#include <string>

#include "platform/status.h"

namespace mailman3 {

struct HttpExchange {
  // The request.
  std::string method;        // "GET", "POST", "PATCH", "DELETE"
  std::string target;        // path and query, appended to the URL's path
  std::string body;          // sent when content_type is not empty
  std::string content_type;
  // The answer.
  long status = 0;
  std::string response_body;
  std::string location;  // the Location header, if any
};

class HttpClient {
 public:
  // `credentials` is "user:password" for basic authentication.
  HttpClient(std::string url, const std::string& credentials, std::chrono::seconds timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  platform::Status Send(HttpExchange* exchange);
  const std::string& base() const { return url_; }

 private:
  struct Impl;
  std::string url_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mailman3
