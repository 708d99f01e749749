#include "controllers/sign_in_guard.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/log.h"
#include "platform/text.h"

namespace controllers {

namespace {

constexpr int64_t kMaxDelay = 900;

int64_t NonNegative(int64_t v) { return std::max<int64_t>(v, 0); }

}  // namespace

SignInGuardSettings SignInGuardSettings::FromConfig(const platform::Config& config) {
  SignInGuardSettings s;
  s.account_threshold = NonNegative(config.IntOr("auth.throttle.account", s.account_threshold));
  s.address_threshold = NonNegative(config.IntOr("auth.throttle.address", s.address_threshold));
  s.window = NonNegative(config.IntOr("auth.throttle.window", s.window));
  s.first_delay = std::min(NonNegative(config.IntOr("auth.throttle.delay", s.first_delay)), kMaxDelay);
  s.max_delay = kMaxDelay;
  s.slots = std::max<int64_t>(std::thread::hardware_concurrency(), 1);
  return s;
}

std::string AccountKey(std::string_view account) { return "account:" + platform::AsciiLower(account); }
std::string AddressKey(std::string_view address) { return "address:" + std::string(address); }

SignInGuard::SignInGuard(platform::StateStore& store, SignInGuardSettings settings, Clock clock)
    : store_(store),
      settings_(settings),
      clock_(std::move(clock)),
      slots_(static_cast<std::ptrdiff_t>(std::max<int64_t>(settings.slots, 1))) {}

int64_t SignInGuard::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

platform::FailurePolicy SignInGuard::Policy(int64_t threshold) const {
  return {threshold, settings_.window, settings_.first_delay, settings_.max_delay};
}

platform::Status SignInGuard::Check(std::string_view account, std::string_view address, Verdict* out) const {
  *out = Verdict{};
  const int64_t now = Now();
  int64_t blocked_until = 0;
  auto consider = [&](const std::string& key) -> platform::Status {
    std::optional<platform::FailureRecord> record;
    if (platform::Status s = store_.GetFailures(key, &record); !s.ok()) return s;
    if (record) blocked_until = std::max(blocked_until, record->blocked_until);
    return platform::Status::OK();
  };
  if (settings_.account_threshold > 0) {
    if (platform::Status s = consider(AccountKey(account)); !s.ok()) return s;
  }
  if (settings_.address_threshold > 0 && !address.empty()) {
    if (platform::Status s = consider(AddressKey(address)); !s.ok()) return s;
  }
  if (now < blocked_until) {
    out->allowed = false;
    out->message = kSignInThrottledMessage;
    out->retry_after = blocked_until - now;
  }
  return platform::Status::OK();
}

platform::Status SignInGuard::RecordFailure(std::string_view account, std::string_view address) {
  const int64_t now = Now();
  platform::FailureRecord record;
  if (settings_.account_threshold > 0) {
    if (platform::Status s = store_.RecordFailure(AccountKey(account), now, Policy(settings_.account_threshold), &record);
        !s.ok()) {
      return s;
    }
    if (record.blocked_until > now) {
      platform::log::Warn("Sign-in blocked for %d s after %d failures: account %s", record.blocked_until - now,
                          record.failures, account);
    }
  }
  if (settings_.address_threshold > 0 && !address.empty()) {
    if (platform::Status s = store_.RecordFailure(AddressKey(address), now, Policy(settings_.address_threshold), &record);
        !s.ok()) {
      return s;
    }
    if (record.blocked_until > now) {
      platform::log::Warn("Sign-in blocked for %d s after %d failures: address %s", record.blocked_until - now,
                          record.failures, address);
    }
  }
  return platform::Status::OK();
}

platform::Status SignInGuard::RecordSuccess(std::string_view account) {
  if (settings_.account_threshold <= 0) return platform::Status::OK();
  return store_.ClearFailures(AccountKey(account));
}

platform::Status SignInGuard::SignIn(std::string_view account, std::string_view password, std::string_view address,
                                     Outcome* out) {
  *out = Outcome{};
  if (account.empty() || password.empty()) return platform::Status::OK();
  Verdict verdict;
  if (platform::Status s = Check(account, address, &verdict); !s.ok()) return s;
  if (!verdict.allowed) {
    out->kind = Outcome::Kind::kRefused;
    out->message = verdict.message;
    return platform::Status::OK();
  }
  std::optional<models::User> user;
  {
    Slot slot = AcquireSlot();
    user = models::AuthenticateUser(account, password);
  }
  if (!user) return RecordFailure(account, address);
  if (platform::Status s = RecordSuccess(account); !s.ok()) return s;
  out->kind = Outcome::Kind::kSignedIn;
  out->user = std::move(user);
  return platform::Status::OK();
}

}  // namespace controllers
