/*
 * Throttles sign-in with failure counters kept in a shared state store, and bounds how many
 * directory checks run at once. SignIn works out an attempt's counter keys (a device key, or the
 * folded name plus the uid it was linked to, and a key for the client's address group), refuses
 * while any of them is blocked, and only then asks the directory while holding a slot. A failure
 * is counted under every key; a success clears the account keys, links a typed name to its uid and
 * keeps only valid mail addresses. Check gives the same verdict without counting anything.
 */
#include "controllers/sign_in_guard.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "models/email.h"
#include "platform/client_address.h"
#include "platform/log.h"
#include "platform/unicode.h"

namespace controllers {

namespace {

// Cap for the configured first delay; also used as max_delay whatever the configuration says.
constexpr int64_t kMaxDelay = 900;
// No directory has names or passwords this long; longer ones are refused
// unasked, so a megabyte typed as either costs no fold, key or command line.
constexpr size_t kLongestAccountName = 256;
constexpr size_t kLongestPassword = 4096;


// A negative configured value becomes 0, which for either threshold turns that counter off, as
// KeysFor skips it.
int64_t NonNegative(int64_t v) { return std::max<int64_t>(v, 0); }

}  // namespace

std::optional<std::string> FoldAccountName(std::string_view account) {
  if (account.size() > kLongestAccountName) return std::nullopt;
  return platform::FoldName(account);
}

// Each setting falls back to the struct's own default when its key is absent; slots follow the
// hardware thread count, kept at 1 or more because hardware_concurrency may report 0.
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

// A name too long to fold is keyed by its prefix cut to kLongestAccountName by TruncateUtf8
// instead.
std::string AccountKey(std::string_view account) {
  return "account:" + FoldAccountName(account).value_or(std::string(platform::TruncateUtf8(account, kLongestAccountName)));
}
std::string UidKey(std::string_view uid) { return "uid:" + std::string(uid); }
std::string DeviceKey(std::string_view device) { return "device:" + std::string(device); }
// Every client address that AddressGroup maps to the same group shares one counter.
std::string AddressKey(std::string_view address) { return "address:" + platform::AddressGroup(address); }

// The counters one attempt is judged by (empty: none) and counted in.
struct SignInGuard::Keys {
  std::vector<std::string> account;  // the folded name and its uid, or the device
  std::string address;
};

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

// The address key is made only when its threshold is positive and an address is known. With a
// device, the device key alone stands for the account; otherwise the folded name's key comes first
// and the uid key linked to it, if the store has one, second. A store error returns before the
// keys are complete.
platform::Status SignInGuard::KeysFor(const SignInAttempt& attempt, const std::string& folded, Keys* out) const {
  *out = Keys{};
  if (settings_.address_threshold > 0 && !attempt.address.empty()) out->address = AddressKey(attempt.address);
  if (settings_.account_threshold <= 0 || folded.empty()) return platform::Status::OK();
  if (!attempt.device.empty()) {
    out->account.push_back(DeviceKey(attempt.device));
    return platform::Status::OK();
  }
  out->account.push_back("account:" + folded);
  std::optional<std::string> linked;
  if (platform::Status s = store_.GetAccountLink(out->account.front(), &linked); !s.ok()) return s;
  if (linked) out->account.push_back(*linked);
  return platform::Status::OK();
}

// The verdict rests on the latest blocked_until over all keys: blocked_until 1000 at now 940
// refuses with retry_after 60. A store error returns with the verdict left allowed.
platform::Status SignInGuard::CheckKeys(const Keys& keys, Verdict* out) const {
  *out = Verdict{};
  const int64_t now = Now();
  int64_t blocked_until = 0;
  auto consider = [&](const std::string& key) -> platform::Status {
    std::optional<platform::FailureRecord> record;
    if (platform::Status s = store_.GetFailures(key, &record); !s.ok()) return s;
    if (record) blocked_until = std::max(blocked_until, record->blocked_until);
    return platform::Status::OK();
  };
  for (const std::string& key : keys.account) {
    if (platform::Status s = consider(key); !s.ok()) return s;
  }
  if (!keys.address.empty()) {
    if (platform::Status s = consider(keys.address); !s.ok()) return s;
  }
  if (now < blocked_until) {
    out->allowed = false;
    out->message = kSignInThrottledMessage;
    out->retry_after = blocked_until - now;
  }
  return platform::Status::OK();
}

// A name that cannot be folded gives an empty folded text, so only the address key is judged.
platform::Status SignInGuard::Check(const SignInAttempt& attempt, Verdict* out) const {
  Keys keys;
  const std::string folded = FoldAccountName(attempt.account).value_or("");
  if (platform::Status s = KeysFor(attempt, folded, &keys); !s.ok()) return s;
  return CheckKeys(keys, out);
}

// Account keys are counted against the account threshold and the address key against its own; the
// first store error leaves the later keys uncounted.
platform::Status SignInGuard::RecordFailure(const Keys& keys) {
  const int64_t now = Now();
  auto count = [&](const std::string& key, int64_t threshold) -> platform::Status {
    platform::FailureRecord record;
    if (platform::Status s = store_.RecordFailure(key, now, Policy(threshold), &record); !s.ok()) return s;
    if (record.blocked_until > now) {
      platform::log::Warn("Sign-in blocked for %d s after %d failures: %s", record.blocked_until - now,
                          record.failures, key);
    }
    return platform::Status::OK();
  };
  for (const std::string& key : keys.account) {
    if (platform::Status s = count(key, settings_.account_threshold); !s.ok()) return s;
  }
  if (!keys.address.empty()) return count(keys.address, settings_.address_threshold);
  return platform::Status::OK();
}

// Only the account keys are cleared; the address group's failures still stand after a success.
platform::Status SignInGuard::RecordSuccess(const Keys& keys, const models::User& user) {
  for (const std::string& key : keys.account) {
    if (platform::Status s = store_.ClearFailures(key); !s.ok()) return s;
  }
  if (settings_.account_threshold <= 0 || keys.account.empty() || user.UID.empty()) return platform::Status::OK();
  // A device's counter stands alone; a typed name learns which account it
  // reaches, so that its next failures also count under that account's uid.
  const std::string& first = keys.account.front();
  if (first.starts_with("device:")) return platform::Status::OK();
  const std::string uid_key = UidKey(user.UID);
  // When the uid is not already the linked key, its counter is cleared as well, and the typed name
  // is then linked to it with the current time.
  if (keys.account.size() < 2 || keys.account[1] != uid_key) {
    if (platform::Status s = store_.ClearFailures(uid_key); !s.ok()) return s;
  }
  return store_.LinkAccount(first, uid_key, Now());
}

platform::Status SignInGuard::SignIn(const SignInAttempt& attempt, Outcome* out) {
  *out = Outcome{};
  // An empty name or password returns the default Outcome: nothing is counted and the directory is
  // not asked.
  if (attempt.account.empty() || attempt.password.empty()) return platform::Status::OK();
  std::optional<std::string> folded = FoldAccountName(attempt.account);
  Keys keys;
  if (platform::Status s = KeysFor(attempt, folded.value_or(""), &keys); !s.ok()) return s;
  Verdict verdict;
  if (platform::Status s = CheckKeys(keys, &verdict); !s.ok()) return s;
  // A refused attempt is not counted again, so it does not extend the block.
  if (!verdict.allowed) {
    out->kind = Outcome::Kind::kRefused;
    out->message = verdict.message;
    return platform::Status::OK();
  }
  // The command line would end such a name at its NUL, or the directory
  // read it otherwise than the counter: never ask about it.
  if (!folded || folded->empty()) return RecordFailure(keys);
  out->folded = *folded;
  // An overlong password counts as a failure without asking the directory; out->folded is already
  // set.
  if (attempt.password.size() > kLongestPassword) return RecordFailure(keys);
  std::optional<models::User> user;
  platform::Status asked;
  {
    // The slot is held only for the directory call and released before any counter is written.
    Slot slot = AcquireSlot();
    asked = models::AuthenticateUser(attempt.account, attempt.password, &user);
  }
  // An unreachable directory is reported as unavailable and counted under no key.
  if (!asked.ok()) {
    out->kind = Outcome::Kind::kUnavailable;
    out->message = asked.message();
    return platform::Status::OK();
  }
  // No user for a name and password that were asked about counts as a failure under every key.
  if (!user) return RecordFailure(keys);
  if (platform::Status s = RecordSuccess(keys, *user); !s.ok()) return s;
  // Only real addresses reach the session: list ownership is asked by them.
  std::erase_if(user->Emails, [](const std::string& e) { return !models::IsEmail(e); });
  // The counters have already been cleared, but with no valid address the Outcome stays at its
  // default and the user is not signed in.
  if (user->Emails.empty()) {
    platform::log::Error("sign-in: the directory gives %s (uid %s) no mail address", attempt.account, user->UID);
    return platform::Status::OK();
  }
  out->kind = Outcome::Kind::kSignedIn;
  out->user = std::move(user);
  return platform::Status::OK();
}

}  // namespace controllers
