#pragma once
// The sign-in guard: throttles guessing of passwords over the state store,
// and bounds how many user-db --auth runs go at once.
//
// After `auth.throttle.account` failures (default 5) for one account,
// or `auth.throttle.address` failures (default 20) from one client address
// (an IPv6 client by its /64), within `auth.throttle.window` seconds
// (default 900), further attempts are refused without asking the
// directory, first for `auth.throttle.delay` seconds (default 60), then
// twice as long after every further failure, up to 15 minutes. A threshold
// of 0 turns its counter off. Counters live in the state store, so every
// instance that shares it counts together.
//
// One account, one counter, however its name is typed: failures count
// under the name folded (platform::FoldName: NFKC, case folded, blanks of
// any width trimmed), and once a name has signed in, also under the
// directory's uid it reached ("uid:1001"), so that names the directory
// takes for the same account (" taro", "ｔａｒｏ", an alias) block together.
// A name with a control character, not UTF-8, or longer than any account
// name (256 bytes), and a password longer than 4096 bytes, are refused
// without asking the directory.
//
// A browser that signed in to an account before carries a signed device
// cookie for it (controllers/known_browser.h). Its attempts are judged by a
// counter of their own instead of the account's, so that guesses from
// elsewhere, which block the account, do not lock its owner out; its own
// failures block it alike. The address counter applies to everybody.
// A success clears the counters the attempt was judged by (not the
// address's).
//
//   controllers::SignInGuard guard(*store, controllers::SignInGuardSettings::FromConfig(config));
//   controllers::SignInGuard::Outcome outcome;
//   if (Status s = guard.SignIn({username, password, ClientAddress(c.request, c.config), device}, &outcome); !s.ok())
//     ... the store failed: answer 503, sign nobody in
//   switch (outcome.kind) { case kSignedIn: ...; case kWrong: ...; case kRefused: outcome.message ...;
//                           case kUnavailable: the directory could not be asked: answer 503 }
//
// Thread safety: one guard serves every request thread. The store is used
// as thread-safe; the slot semaphore belongs to the guard object.

#include <cstdint>
#include <functional>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "models/user.h"
#include "platform/config.h"
#include "platform/state_store.h"
#include "platform/status.h"
#include "platform/worker_pool.h"

namespace controllers {

// What a refused attempt is told.
inline constexpr const char* kSignInThrottledMessage =
    "サインインの失敗が続いたため、しばらくサインインできません。時間をおいてもう一度お試しください。";

struct SignInGuardSettings {
  int64_t account_threshold = 5;   // auth.throttle.account; 0: off
  int64_t address_threshold = 20;  // auth.throttle.address; 0: off
  int64_t window = 900;            // auth.throttle.window, seconds
  int64_t first_delay = 60;        // auth.throttle.delay, seconds
  int64_t max_delay = 900;         // the doubling stops at 15 minutes
  int64_t slots = 1;               // user-db --auth runs at once

  // The settings from the configuration; slots is the number of cores
  // (std::thread::hardware_concurrency, at least 1). Negative values count
  // as 0.
  static SignInGuardSettings FromConfig(const platform::Config& config);
};

// One attempt to sign in.
struct SignInAttempt {
  std::string_view account;   // the name as typed
  std::string_view password;
  std::string_view address;   // the client's address; empty: unknown, not counted
  std::string_view device;    // the device id this browser holds for the account; empty: none
};

class SignInGuard {
 public:
  // Unix seconds now; tests give their own.
  using Clock = std::function<int64_t()>;

  // `store` must outlive the guard. An empty clock reads the system clock.
  SignInGuard(platform::StateStore& store, SignInGuardSettings settings, Clock clock = {});

  struct Verdict {
    bool allowed = true;
    std::string message;      // kSignInThrottledMessage when refused
    int64_t retry_after = 0;  // seconds until the block ends, when refused
  };
  // Whether `attempt` (its password is not looked at) may ask the directory
  // now.
  platform::Status Check(const SignInAttempt& attempt, Verdict* out) const;

  // The right to run one user-db --auth; released when it ends. Waits
  // (inside a platform::BlockingRegion) while `slots` runs are going on.
  class Slot {
   public:
    explicit Slot(std::counting_semaphore<>* semaphore) : semaphore_(semaphore) {
      if (semaphore_->try_acquire()) return;
      platform::BlockingRegion waiting_for_a_slot;
      semaphore_->acquire();
    }
    ~Slot() {
      if (semaphore_ != nullptr) semaphore_->release();
    }
    Slot(Slot&& other) noexcept : semaphore_(other.semaphore_) { other.semaphore_ = nullptr; }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot& operator=(Slot&&) = delete;

   private:
    std::counting_semaphore<>* semaphore_;
  };
  Slot AcquireSlot() { return Slot(&slots_); }

  struct Outcome {
    // kUnavailable: the directory could not be asked (models::
    // AuthenticateUser failed); nothing was counted.
    enum class Kind { kSignedIn, kWrong, kRefused, kUnavailable };
    Kind kind = Kind::kWrong;
    // With kSignedIn: the user, with only the addresses that are mail
    // addresses (models::IsEmail), at least one.
    std::optional<models::User> user;
    std::string message;  // with kRefused; with kUnavailable, the runner's failure
    std::string folded;   // the account's folded name, when it has one
  };
  // The whole attempt: Check; when allowed, models::AuthenticateUser inside
  // a slot; then the success or the failure is recorded. An empty name or
  // password is kWrong without a run and without counting. A name that
  // cannot be folded (control character, not UTF-8) or is longer than 256
  // bytes is kWrong without a run, counted for the address only; a password
  // longer than 4096 bytes is kWrong without a run, counted as a failure. A user whom the directory gives no
  // mail address is kWrong (logged; not counted: the password was right).
  // A directory that cannot be asked is kUnavailable, and counts nothing:
  // an outage must not lock anybody out.
  // A store error is returned as it is and nobody is signed in.
  platform::Status SignIn(const SignInAttempt& attempt, Outcome* out);

  const SignInGuardSettings& settings() const { return settings_; }

 private:
  struct Keys;
  int64_t Now() const;
  platform::FailurePolicy Policy(int64_t threshold) const;
  platform::Status KeysFor(const SignInAttempt& attempt, const std::string& folded, Keys* out) const;
  platform::Status CheckKeys(const Keys& keys, Verdict* out) const;
  platform::Status RecordFailure(const Keys& keys);
  platform::Status RecordSuccess(const Keys& keys, const models::User& user);

  platform::StateStore& store_;
  const SignInGuardSettings settings_;
  const Clock clock_;
  std::counting_semaphore<> slots_;
};

// The folded form (platform::FoldName) of an account name, under which the
// guard counts it; nullopt for a name it never asks about: one that cannot
// be folded, or longer than 256 bytes.
std::optional<std::string> FoldAccountName(std::string_view account);

// The store's keys: "account:" and the folded name (the name itself, cut to
// 256 bytes, when it cannot be folded), "uid:" and the directory's uid, "device:" and a device
// id, "address:" and the address (an IPv6 address by its /64,
// platform::AddressGroup).
std::string AccountKey(std::string_view account);
std::string UidKey(std::string_view uid);
std::string DeviceKey(std::string_view device);
std::string AddressKey(std::string_view address);

}  // namespace controllers
