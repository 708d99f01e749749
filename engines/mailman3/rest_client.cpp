#include "rest_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace mailman3 {

namespace {

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  constexpr std::string_view kName = "location:";
  if (line.size() > kName.size()) {
    std::string head(line.substr(0, kName.size()));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == kName) {
      std::string_view v = line.substr(kName.size());
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
      *static_cast<std::string*>(user) = std::string(v);
    }
  }
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The first line of `text`, at most 200 bytes.
std::string FirstLine(std::string_view text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  return std::string(text.substr(0, 200));
}

}  // namespace

CurlGlobal::CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

std::string RestResponse::Reason() const {
  std::string what;
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_object()) {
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
  return "HTTP " + std::to_string(status) + (what.empty() ? "" : ": " + what);
}

std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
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
    if (!out.empty()) out += '&';
    out += Escape(name) + "=" + Escape(value);
  }
  return out;
}

RestClient::RestClient(const Settings& settings)
    : curl_(curl_easy_init()),
      base_(settings.url),
      userpwd_(settings.user + ":" + settings.password),
      timeout_ms_(settings.timeout_seconds * 1000) {}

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
  return Send("DELETE", path, form.empty() ? nullptr : &form, out);
}

bool RestResponse::Transient() const {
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
    if (!st.ok() || !out->Transient() || attempt == kTries) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * attempt));
  }
}

platform::Status RestClient::SendOnce(const char* method, const std::string& path, const Form* form,
                                      RestResponse* out) {
  if (!curl_) return platform::Status::Error("cannot start an HTTP client");
  CURL* c = curl_.get();
  curl_easy_reset(c);
  *out = RestResponse{};
  const std::string url = base_ + path;
  const std::string body = form != nullptr ? EncodeForm(*form) : std::string();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  if (form != nullptr) {
    headers.reset(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
  }
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(c, CURLOPT_USERPWD, userpwd_.c_str());
  // The timeout bounds a wait without progress, not a large answer that
  // keeps arriving (a roster of ten thousand members); a trickle is still
  // cut off in the end.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms_);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, timeout_ms_ / 1000));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms_ * 60);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out->body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &out->location);
  if (std::string_view(method) == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method);
    if (form != nullptr) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    }
  }
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    return platform::Status::Error("cannot reach Mailman at " + base_ + ": " +
                                   (error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out->status);
  return platform::Status::OK();
}

}  // namespace mailman3
