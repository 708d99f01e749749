#pragma once
// A small client of Mailman 3's REST API (over http_client.h).
//
//   RestClient rest(settings);
//   RestResponse r;
//   platform::Status st = rest.Get("/lists/" + Segment(id) + "/config", &r);
//
// Bodies are application/x-www-form-urlencoded with every byte outside the
// unreserved set escaped, so "+" in an address stays "+" (never a blank).
// A Status is an error only when no HTTP answer arrived (connection refused,
// timeout); every HTTP answer, 4xx and 5xx included, comes back in
// RestResponse for the caller to judge. Answers that say Mailman's database
// was busy are tried again up to three times first.
//
// One RestClient holds one connection: use it from one thread at a time;
// give each worker thread its own.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client.h"
#include "platform/status.h"
#include "settings.h"

namespace mailman3 {

// One name=value pair of a form body; a name may repeat.
using Form = std::vector<std::pair<std::string, std::string>>;

struct RestResponse {
  long status = 0;
  std::string body;
  std::string location;  // the Location header, if any

  bool ok() const { return status >= 200 && status < 300; }
  // "HTTP 400: <body's description or body>", for reasons.
  std::string Reason() const;
  // A server error, or Mailman's database refusing a write that may pass
  // when tried again (SQLite locked, a concurrent insert).
  bool Transient() const;
};

// Percent-encodes `text` for a path segment or a form value: everything but
// A-Z a-z 0-9 - . _ ~ becomes %XX.
std::string Escape(std::string_view text);
// Shorthand for Escape, named for where it is used.
inline std::string Segment(std::string_view text) { return Escape(text); }
// "a=1&b=x%2By" for the pairs of `form`.
std::string EncodeForm(const Form& form);

class RestClient {
 public:
  // Talks to settings.url with basic authentication by settings.user and
  // settings.password; a request ends after settings.timeout_seconds
  // without a byte sent or received (or 60 times that in all).
  explicit RestClient(const Settings& settings);
  ~RestClient();
  RestClient(const RestClient&) = delete;
  RestClient& operator=(const RestClient&) = delete;

  // `path` begins with "/" and is appended to the REST URL; the caller has
  // escaped its segments.
  platform::Status Get(const std::string& path, RestResponse* out);
  platform::Status Post(const std::string& path, const Form& form, RestResponse* out);
  platform::Status Patch(const std::string& path, const Form& form, RestResponse* out);
  platform::Status Delete(const std::string& path, const Form& form, RestResponse* out);

 private:
  // SendOnce, tried again a few times with short pauses while the answer is
  // Transient.
  platform::Status Send(const char* method, const std::string& path, const Form* form, RestResponse* out);
  platform::Status SendOnce(const char* method, const std::string& path, const Form* form, RestResponse* out);

  HttpClient http_;
};

}  // namespace mailman3
