/*
 * Implements the REST client. Every request goes through Send, which repeats SendOnce while the
 * answer is Transient. SendOnce form-encodes an optional body and hands the exchange to
 * HttpClient. Escape and EncodeForm build the percent-encoded path segments and form bodies, and
 * Reason condenses an error answer into one short line.
 */
#include "rest_client.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <thread>

namespace mailman3 {

namespace {

// The first line of `text`, at most 200 bytes.
std::string FirstLine(std::string_view text) {
  // Cuts at the first CR or LF; with neither, find_first_of gives npos and substr keeps the whole
  // text.
  text = text.substr(0, text.find_first_of("\r\n"));
  return std::string(text.substr(0, 200));
}

}  // namespace

std::string RestResponse::Reason() const {
  std::string what;
  // Parsing is done without exceptions: a body that is not JSON gives a discarded value and falls
  // through to the raw body below.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_object()) {
    // "description" is preferred over "title", and an empty string counts as missing.
    for (const char* key : {"description", "title"}) {
      auto it = json.find(key);
      if (it != json.end() && it->is_string() && !it->get<std::string>().empty()) {
        what = it->get<std::string>();
        break;
      }
    }
  } else if (json.is_string()) {
    what = json.get<std::string>();
  }
  if (what.empty()) what = body;
  what = FirstLine(what);
  // E.g. status 400 with body {"description":"Bad"} gives "HTTP 400: Bad"; an empty body gives
  // just "HTTP 400".
  return "HTTP " + std::to_string(status) + (what.empty() ? "" : ": " + what);
}

std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Iterating as unsigned char keeps bytes above 127 valid for isalnum and for the shifts below;
  // e.g. "+" becomes "%2B".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string EncodeForm(const Form& form) {
  std::string out;
  for (const auto& [name, value] : form) {
    // Pairs keep their order and any repeated names, joined with no leading or trailing '&'.
    if (!out.empty()) out += '&';
    out += Escape(name) + "=" + Escape(value);
  }
  return out;
}

// The second argument joins user and password as "user:password" for basic authentication.
RestClient::RestClient(const Settings& settings)
    : http_(settings.url, settings.user + ":" + settings.password,
            std::chrono::seconds(settings.timeout_seconds)) {}

RestClient::~RestClient() = default;

platform::Status RestClient::Get(const std::string& path, RestResponse* out) {
  return Send("GET", path, nullptr, out);
}
platform::Status RestClient::Post(const std::string& path, const Form& form, RestResponse* out) {
  return Send("POST", path, &form, out);
}
platform::Status RestClient::Patch(const std::string& path, const Form& form, RestResponse* out) {
  return Send("PATCH", path, &form, out);
}
platform::Status RestClient::Delete(const std::string& path, const Form& form, RestResponse* out) {
  // A DELETE with an empty form sends no body and no content type; Post and Patch always send one.
  return Send("DELETE", path, form.empty() ? nullptr : &form, out);
}

bool RestResponse::Transient() const {
  // Any 5xx is retried; among 4xx answers, only a 400 whose body holds one of these database
  // markers is.
  if (status >= 500) return true;
  if (status != 400) return false;
  for (const char* sign : {"database is locked", "autoflush", "OperationalError", "IntegrityError"}) {
    if (body.find(sign) != std::string::npos) return true;
  }
  return false;
}

platform::Status RestClient::Send(const char* method, const std::string& path, const Form* form,
                                  RestResponse* out) {
  // Mailman on SQLite answers concurrent writes now and then with a database
  // error that a second try does not meet; every call here may be repeated
  // (a subscription that went through answers 409 the second time).
  constexpr int kTries = 4;
  platform::Status st;
  for (int attempt = 1;; ++attempt) {
    st = SendOnce(method, path, form, out);
    // Stops at a transport error, a non-transient answer or the fourth try, returning the last
    // answer; the pauses are 200, 400 and 600 ms.
    if (!st.ok() || !out->Transient() || attempt == kTries) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
  }
}

platform::Status RestClient::SendOnce(const char* method, const std::string& path, const Form* form,
                                      RestResponse* out) {
  *out = RestResponse{};
  HttpExchange exchange;
  exchange.method = method;
  exchange.target = path;
  if (form != nullptr) {
    exchange.body = EncodeForm(*form);
    exchange.content_type = "application/x-www-form-urlencoded";
  }
  platform::Status st = http_.Send(&exchange);
  // Only here does a request become an error Status, naming the base URL and HttpClient's message.
  if (!st.ok()) return platform::Status::Error("cannot reach Mailman at " + http_.base() + ": " + st.message());
  out->status = exchange.status;
  out->body = std::move(exchange.response_body);
  out->location = std::move(exchange.location);
  return platform::Status::OK();
}

}  // namespace mailman3
