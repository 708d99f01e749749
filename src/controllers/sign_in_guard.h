#pragma once
// The sign-in guard: throttles guessing of passwords over the state store,
// and bounds how many user-db --auth runs go at once.
//
// After `auth.throttle.account` failures (default 5) for one account name,
// or `auth.throttle.address` failures (default 20) from one client address,
// within `auth.throttle.window` seconds (default 900), further attempts are
// refused without asking the directory, first for `auth.throttle.delay`
// seconds (default 60), then twice as long after every further failure, up
// to 15 minutes. A success clears the account's counter (not the
// address's). A threshold of 0 turns its counter off. Counters live in the
// state store, so every instance that shares it counts together.
//
//   controllers::SignInGuard guard(*store, controllers::SignInGuardSettings::FromConfig(config));
//   controllers::SignInGuard::Outcome outcome;
//   if (Status s = guard.SignIn(username, password, ClientAddress(c.request, c.config), &outcome); !s.ok())
//     ... the store failed: answer 503, sign nobody in
//   switch (outcome.kind) { case kSignedIn: ...; case kWrong: ...; case kRefused: outcome.message ... }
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
  // Whether an attempt for `account` from `address` may ask the directory
  // now. An empty address is not counted (unknown client).
  platform::Status Check(std::string_view account, std::string_view address, Verdict* out) const;
  // Counts a failed attempt for both counters.
  platform::Status RecordFailure(std::string_view account, std::string_view address);
  // Clears the account's counter.
  platform::Status RecordSuccess(std::string_view account);

  // The right to run one user-db --auth; released when it ends. Waits while
  // `slots` runs are going on.
  class Slot {
   public:
    explicit Slot(std::counting_semaphore<>* semaphore) : semaphore_(semaphore) { semaphore_->acquire(); }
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
    enum class Kind { kSignedIn, kWrong, kRefused };
    Kind kind = Kind::kWrong;
    std::optional<models::User> user;  // with kSignedIn
    std::string message;               // with kRefused
  };
  // The whole attempt: Check; when allowed, models::AuthenticateUser inside
  // a slot; then RecordSuccess or RecordFailure. An empty name or password
  // is kWrong without a run and without counting (user-db is not asked). A
  // store error is returned as it is and nobody is signed in.
  platform::Status SignIn(std::string_view account, std::string_view password, std::string_view address,
                          Outcome* out);

  const SignInGuardSettings& settings() const { return settings_; }

 private:
  int64_t Now() const;
  platform::FailurePolicy Policy(int64_t threshold) const;

  platform::StateStore& store_;
  const SignInGuardSettings settings_;
  const Clock clock_;
  std::counting_semaphore<> slots_;
};

// The store's keys: "account:" and the name in lower case (directories
// compare names ignoring case), "address:" and the address.
std::string AccountKey(std::string_view account);
std::string AddressKey(std::string_view address);

}  // namespace controllers
