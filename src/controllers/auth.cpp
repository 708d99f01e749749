// The sign-in gate (form sign-in or HTTP Basic) and the actions App.Login,
// App.LoginDo and App.Logout.
#include <fmt/printf.h>

#include <string>
#include <string_view>
#include <vector>

#include "controllers/actions.h"
#include "controllers/known_browser.h"
#include "controllers/sign_in_guard.h"
#include "models/user.h"
#include "platform/base64.h"
#include "platform/client_address.h"
#include "platform/log.h"
#include "platform/metrics.h"
#include "platform/text.h"
#include "platform/unicode.h"
#include "platform/views.h"
#include "routes/routes.h"

namespace controllers {

namespace {

constexpr const char* kIdentityKeys[] = {"auth_id", "auth_uid", "auth_email", "auth_emails"};

// The four identity keys always change together, and a sign-in always gets
// a session id of its own.
void SignIn(RequestContext& c, const std::string& name, const models::User& user) {
  platform::Session& session = c.session;
  c.new_session_id = true;
  session["auth_id"] = name;
  session["auth_uid"] = user.UID;
  session["auth_email"] = user.Emails.front();
  session["auth_emails"] = platform::Join(user.Emails, ",");
}

std::string PortalUrl(const platform::Config& config) { return config.StringOr("app.portal.url", "/"); }

// A remembered URL is only followed when it stays on this site: a path that
// begins with one "/". Browsers read "//host" and "/\host" as another host.
bool IsLocalPath(std::string_view url) {
  return !url.empty() && url[0] == '/' && (url.size() == 1 || (url[1] != '/' && url[1] != '\\'));
}

// The answer for a state store that cannot be asked: nobody is signed in
// or counted on a guess.
ActionResult StoreUnavailable(const platform::Status& s) {
  platform::log::Error("sign-in: %s", s.message());
  return ActionResult::Failure("ただいまログインを確かめられません。しばらくしてからもう一度お試しください。",
                               platform::ChangeState::kUnchanged, "Service Unavailable: the sign-in store cannot be reached",
                               503);
}

// The longest page address remembered for after sign-in: no page of this
// site needs more, and the session cookie must stay within what browsers
// keep (and Beast can write).
constexpr size_t kLongestRememberedUrl = 2048;
// How much of a failed sign-in's account name goes back to the form.
constexpr size_t kLongestUsernameKept = 256;

// The answer for a directory that cannot be asked: not a wrong password,
// so the user is told to try later and nothing is counted against them.
// The runner has logged the failure.
ActionResult DirectoryUnavailable() {
  return ActionResult::Failure(
      "ユーザー情報のサーバーに問い合わせできないため、現在サインインできません。しばらくしてからもう一度お試しください。",
      platform::ChangeState::kUnchanged, "sign-in: the directory could not be asked", 503);
}

std::string_view AuthMode(const RequestContext& c) {
  return c.config.StringOr("app.auth.type", "form") == "form" ? "form" : "basic";
}

std::string_view LoggedAddress(std::string_view address) { return address.empty() ? "-" : address; }

// One line per sign-in attempt, whatever its outcome: the fixed fields
// first and the account as typed last (the log escapes it; a name longer
// than any account is cut), never the password. Failures are at warn, so
// that guessing shows at the shipped log level.
void LogSignIn(const RequestContext& c, std::string_view address, std::string_view account,
               const SignInGuard::Outcome& outcome) {
  const std::string_view name = platform::TruncateUtf8(account, kLongestUsernameKept);
  const std::string_view mode = AuthMode(c);
  switch (outcome.kind) {
    case SignInGuard::Outcome::Kind::kSignedIn:
      platform::log::Info("Sign-in: outcome=signed_in mode=%s address=%s uid=%s account=%s", mode,
                          LoggedAddress(address), outcome.user->UID, name);
      break;
    case SignInGuard::Outcome::Kind::kWrong:
      platform::log::Warn("Sign-in: outcome=wrong_password mode=%s address=%s account=%s", mode,
                          LoggedAddress(address), name);
      break;
    case SignInGuard::Outcome::Kind::kRefused:
      platform::log::Warn("Sign-in: outcome=throttled mode=%s address=%s account=%s", mode, LoggedAddress(address),
                          name);
      break;
    case SignInGuard::Outcome::Kind::kUnavailable:
      platform::log::Warn("Sign-in: outcome=unavailable mode=%s address=%s account=%s", mode,
                          LoggedAddress(address), name);
      break;
  }
}

// Counts a refused sign-in for the operators' metrics.
void CountRefusal(const RequestContext& c, SignInGuard::Outcome::Kind kind) {
  if (c.metrics == nullptr) return;
  if (kind == SignInGuard::Outcome::Kind::kRefused) c.metrics->SignInThrottled();
  if (kind == SignInGuard::Outcome::Kind::kWrong) c.metrics->SignInFailed();
}

}  // namespace

std::optional<ActionResult> checkAuthentication(RequestContext& c, SignInGuard& guard) {
  std::optional<ActionResult> result;
  if (!c.session.contains("auth_id")) {
    if (c.config.StringOr("app.auth.type", "form") == "form") {
      // Only the sign-in page and its post run without a signed-in user.
      if (c.request.url != routes::tApp::Login(c.router)) {
        if (c.request.url.size() <= kLongestRememberedUrl) {
          c.session["login"] = c.request.url;
        } else {
          c.session.erase("login");
        }
        // A message meant for the page asked for (the sign-out notice on the
        // portal) is shown on the sign-in page instead.
        if (auto success = c.flash_in.find("success"); success != c.flash_in.end()) {
          c.flash_out["success"] = success->second;
        }
        result = ActionResult::Redirect("App.Login");
      }
    } else {
      result = checkHTTPAuthentication(c, guard);
    }
  }
  // Every page shows who is signed in; a missing key reads as empty.
  for (const char* key : {"auth_uid", "auth_email", "auth_emails"}) {
    auto it = c.session.find(key);
    c.page_values.set(key, platform::TextValue(it == c.session.end() ? std::string_view() : it->second));
  }
  return result;
}

std::optional<ActionResult> checkHTTPAuthentication(RequestContext& c, SignInGuard& guard) {
  // After App.Logout the browser still sends the old credentials: challenge
  // once so that it asks the user again.
  if (c.session.contains("logout")) {
    c.session.clear();
    return requireHTTPAuthentication(c);
  }
  std::string header = c.request.Header("Authorization");
  if (header.empty()) return requireHTTPAuthentication(c);

  // The scheme's name is case-insensitive (RFC 9110). Anything that is not a
  // usable Basic credential, whatever is wrong with it, gets the challenge:
  // the browser then asks the user again instead of showing an error page.
  size_t blank = header.find(' ');
  std::string_view scheme = std::string_view(header).substr(0, blank);
  std::string_view credentials =
      blank == std::string::npos ? std::string_view() : std::string_view(header).substr(blank + 1);
  if (platform::AsciiLower(scheme) != "basic") return requireHTTPAuthentication(c);

  std::string decoded;
  if (!platform::Base64Decode(credentials, &decoded).ok()) return requireHTTPAuthentication(c);
  size_t colon = decoded.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == decoded.size()) return requireHTTPAuthentication(c);
  std::string name = decoded.substr(0, colon);

  for (const char* key : kIdentityKeys) c.session.erase(key);
  SignInGuard::Outcome outcome;
  const std::string address = platform::ClientAddress(c.request, c.config);
  const std::string device = KnownDeviceId(c, name);
  if (platform::Status s =
          guard.SignIn({name, std::string_view(decoded).substr(colon + 1), address, device}, &outcome);
      !s.ok()) {
    return StoreUnavailable(s);
  }
  CountRefusal(c, outcome.kind);
  // Only requests without a signed-in session get here: one line per
  // session's sign-in, not one per request.
  LogSignIn(c, address, name, outcome);
  if (outcome.kind == SignInGuard::Outcome::Kind::kRefused) {
    return ActionResult::Failure(outcome.message, platform::ChangeState::kUnchanged, "sign-in refused: too many failures",
                                 429);
  }
  if (outcome.kind == SignInGuard::Outcome::Kind::kUnavailable) return DirectoryUnavailable();
  if (outcome.kind != SignInGuard::Outcome::Kind::kSignedIn) return requireHTTPAuthentication(c);
  SignIn(c, name, *outcome.user);
  RememberDevice(c, outcome.folded);
  platform::log::Info("Authorized user: %s (uid=%s, email=%s)", c.session["auth_id"], c.session["auth_uid"],
                      c.session["auth_emails"]);
  return std::nullopt;
}

ActionResult requireHTTPAuthentication(RequestContext& c) {
  std::string realm = c.config.StringOr("app.auth.realm", "Mail System");
  c.status = 401;
  c.response_headers.erase("WWW-Authenticate");
  c.response_headers.emplace("WWW-Authenticate", fmt::sprintf("Basic realm=\"%s\"", realm));
  return ActionResult::Error("401: Not authorized");
}

namespace App {

ActionResult Login(RequestContext& c) {
  auto login = c.session.find("login");
  bool forward = login != c.session.end() && login->second.ends_with("/forward");
  c.page_values.set("subtitle", forward ? "メール転送設定" : "メーリングリスト管理");
  return ActionResult::Render();
}

ActionResult LoginDo(RequestContext& c, SignInGuard& guard, const std::string& username,
                     const std::string& password) {
  SignInGuard::Outcome outcome;
  const std::string address = platform::ClientAddress(c.request, c.config);
  const std::string device = KnownDeviceId(c, username);
  if (platform::Status s = guard.SignIn({username, password, address, device}, &outcome); !s.ok()) {
    return StoreUnavailable(s);
  }
  CountRefusal(c, outcome.kind);
  LogSignIn(c, address, username, outcome);
  if (outcome.kind == SignInGuard::Outcome::Kind::kUnavailable) return DirectoryUnavailable();
  if (outcome.kind == SignInGuard::Outcome::Kind::kSignedIn) {
    SignIn(c, username, *outcome.user);
    RememberDevice(c, outcome.folded);
    auto login = c.session.find("login");
    if (login != c.session.end() && IsLocalPath(login->second)) return ActionResult::RedirectToUrl(login->second);
    return ActionResult::RedirectToUrl(PortalUrl(c.config));
  }
  // The form comes back with the account name only, and no more of it
  // than a name needs: the password never travels back, and nothing else
  // posted (however large) reaches a cookie.
  c.flash_out["username"] = std::string(platform::TruncateUtf8(username, kLongestUsernameKept));
  c.flash_out["error"] = outcome.kind == SignInGuard::Outcome::Kind::kRefused
                             ? outcome.message
                             : "アカウント名またはパスワードが違います。";
  return ActionResult::Redirect("App.Login");
}

ActionResult Logout(RequestContext& c) {
  if (auto id = c.session.find("auth_id"); id != c.session.end()) {
    platform::log::Info("Sign-out: mode=%s address=%s account=%s", AuthMode(c),
                        LoggedAddress(platform::ClientAddress(c.request, c.config)),
                        platform::TruncateUtf8(id->second, kLongestUsernameKept));
  }
  c.session.clear();
  c.session["logout"] = "logout";
  // When the portal is a page of this site, it says that sign-out worked.
  const std::string portal = PortalUrl(c.config);
  if (IsLocalPath(portal)) c.flash_out["success"] = "ログアウトしました。";
  return ActionResult::RedirectToUrl(portal);
}

}  // namespace App
}  // namespace controllers
