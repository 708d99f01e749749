// The sign-in guard over a SQLite state store, with a fake user-db and a
// clock the test moves; and the client address it counts by.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/client_address.h"
#include "controllers/sign_in_guard.h"
#include "platform/state_store.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace controllers {
namespace {

using Kind = SignInGuard::Outcome::Kind;
using platform::CheckTrustedProxies;
using platform::ClientAddress;
using testsupport::FakeBackend;
using testsupport::TempDir;

// Tests the sign-in guard that stands between a login attempt and the user-db command, over a real
// SQLite state store in a temporary directory and a fake user-db script. The fixture gives each
// guard a clock that reads the fixture's atomic counter, so tests move time by adding seconds
// instead of sleeping. Each attempt is judged by its outcome kind and by how often user-db ran,
// which shows whether a blocked or malformed attempt reached the directory at all. The last tests
// cover reading the guard's settings from configuration, and picking the client address from
// X-Forwarded-For behind trusted proxies together with the start-up check of that proxy list.
platform::Config Cfg(std::map<std::string, std::string, std::less<>> values) {
  return platform::Config(std::move(values));
}

// The script reads the password from the file named by FAKE_STDIN. It prints a uid and a mail line
// only for "--auth" with taro or hanako and the password "right"; anything else exits 1, which the
// guard reports as kWrong.
constexpr const char* kUserDB = R"(pw=$(cat "$FAKE_STDIN")
case "$1|$2|$pw" in
  "--auth|taro|right") printf 'uid: 1001\nmail: taro@example.ac.jp\n' ;;
  "--auth|hanako|right") printf 'uid: 1002\nmail: hanako@example.ac.jp\n' ;;
  *) exit 1 ;;
esac)";

// Members are built in declaration order, so the temporary directory exists before the constructor
// body opens the store in it. They are destroyed in reverse order, so the store is released before
// the directory goes away.
class SignInGuardTest : public ::testing::Test {
 protected:
  // The open is checked with EXPECT, so a failure is reported but does not stop the constructor.
  SignInGuardTest() {
    backend.Install("user-db", kUserDB);
    EXPECT_TRUE(platform::OpenSqliteStateStore(dir.path() + "/state.db", &store).ok());
  }

  // The window is 900 s, and the first delay is 60 s; it doubles on each new block up to 900 s. A
  // threshold of 0 turns that counter off. slots bounds concurrent user-db runs. The clock lambda
  // captures this, so a guard must not outlive the fixture.
  std::unique_ptr<SignInGuard> Guard(int64_t account, int64_t address, int64_t slots = 2) {
    SignInGuardSettings s;
    s.account_threshold = account;
    s.address_threshold = address;
    s.window = 900;
    s.first_delay = 60;
    s.max_delay = 900;
    s.slots = slots;
    return std::make_unique<SignInGuard>(*store, s, [this] { return now.load(); });
  }

  Kind Attempt(SignInGuard& guard, const std::string& name, const std::string& password,
               const std::string& address = "192.0.2.1", const std::string& device = "") {
    SignInGuard::Outcome outcome;
    platform::Status s = guard.SignIn({name, password, address, device}, &outcome);
    EXPECT_TRUE(s.ok()) << s.message();
    if (outcome.kind == Kind::kRefused) {
      EXPECT_EQ(outcome.message, kSignInThrottledMessage);
    }
    if (outcome.kind == Kind::kSignedIn) {
      EXPECT_TRUE(outcome.user.has_value());
    }
    return outcome.kind;
  }

  // Counts only user-db runs, the measure of whether the directory was asked.
  size_t Runs() const { return backend.Runs("user-db").size(); }

  FakeBackend backend;
  TempDir dir;
  std::unique_ptr<platform::StateStore> store;
  // The guard's clock in seconds. It is atomic because AttemptsWaitForAFreeSlot lets the guard
  // read it from a second thread.
  std::atomic<int64_t> now{1'000'000};
};

// The account threshold is 3 and address counting is off. The three wrong tries each run user-db.
// After that, the right password is refused unasked, from another address or typed in capitals
// alike. hanako, sharing the address, still passes.
TEST_F(SignInGuardTest, AccountFailuresBlockWithoutAskingTheDirectoryAndTheDelayDoubles) {
  auto guard = Guard(3, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Attempt(*guard, "taro", "wrong"), Kind::kWrong);
  EXPECT_EQ(Runs(), 3u);
  // Blocked: not even the right password is tried, from any address, in any case.
  EXPECT_EQ(Attempt(*guard, "taro", "right"), Kind::kRefused);
  EXPECT_EQ(Attempt(*guard, "TARO", "right", "198.51.100.1"), Kind::kRefused);
  EXPECT_EQ(Runs(), 3u);
  EXPECT_EQ(Attempt(*guard, "hanako", "right"), Kind::kSignedIn) << "other accounts are not blocked";

  SignInGuard::Verdict verdict;
  // Check reads the verdict without a password. retry_after is the first delay, 60, since this is
  // the first block.
  ASSERT_TRUE(guard->Check({"taro", "", "192.0.2.1"}, &verdict).ok());
  EXPECT_FALSE(verdict.allowed);
  EXPECT_EQ(verdict.retry_after, 60);

  // After waiting out 60 s, one more wrong try is allowed and blocks again. The new wait is 120 s,
  // twice the last.
  now += 60;
  EXPECT_EQ(Attempt(*guard, "taro", "wrong"), Kind::kWrong);
  ASSERT_TRUE(guard->Check({"taro", "", ""}, &verdict).ok());
  EXPECT_EQ(verdict.retry_after, 120) << "twice the last delay";

  now += 120;
  EXPECT_EQ(Attempt(*guard, "taro", "right"), Kind::kSignedIn);
  std::optional<platform::FailureRecord> record;
  ASSERT_TRUE(store->GetFailures(AccountKey("taro"), &record).ok());
  EXPECT_FALSE(record.has_value()) << "a success clears the account's counter";
}

TEST_F(SignInGuardTest, AddressFailuresCountAcrossAccountsAndOutliveASuccess) {
  auto guard = Guard(0, 3);
  EXPECT_EQ(Attempt(*guard, "a", "wrong"), Kind::kWrong);
  EXPECT_EQ(Attempt(*guard, "b", "wrong"), Kind::kWrong);
  EXPECT_EQ(Attempt(*guard, "taro", "right"), Kind::kSignedIn);
  EXPECT_EQ(Attempt(*guard, "c", "wrong"), Kind::kWrong);
  EXPECT_EQ(Attempt(*guard, "taro", "right"), Kind::kRefused);
  EXPECT_EQ(Attempt(*guard, "taro", "right", "192.0.2.2"), Kind::kSignedIn) << "another address";
  EXPECT_EQ(Runs(), 5u);
}

// With both thresholds at 0, thirty wrong passwords never block, so user-db runs 31 times.
TEST_F(SignInGuardTest, ZeroTurnsCountingOffAndEmptyInputIsNeverCounted) {
  auto guard = Guard(0, 0);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(Attempt(*guard, "taro", "wrong"), Kind::kWrong);
  EXPECT_EQ(Attempt(*guard, "taro", "right"), Kind::kSignedIn);
  EXPECT_EQ(Runs(), 31u);

  // With thresholds of 1, a single counted failure would block taro, so the final sign-in proves
  // that the empty name and the empty password were neither run nor counted.
  auto strict = Guard(1, 1);
  backend.ClearRuns();
  EXPECT_EQ(Attempt(*strict, "", "right"), Kind::kWrong);
  EXPECT_EQ(Attempt(*strict, "taro", ""), Kind::kWrong);
  EXPECT_EQ(Runs(), 0u);
  EXPECT_EQ(Attempt(*strict, "taro", "right"), Kind::kSignedIn) << "nothing was counted";
}

// A store that cannot be asked stops the attempt: nobody is signed in and
// the directory is not asked.
TEST_F(SignInGuardTest, AStoreFailureIsReturnedAndSignsNobodyIn) {
  // Every store call fails with the same status, so any store access the guard makes ends the
  // attempt.
  class DownStore : public platform::StateStore {
   public:
    std::string Describe() const override { return "down"; }
    platform::Status RevokeSession(std::string_view, int64_t, int64_t) override { return Down(); }
    platform::Status IsSessionRevoked(std::string_view, int64_t, bool*) override { return Down(); }
    platform::Status GetFailures(std::string_view, std::optional<platform::FailureRecord>*) override { return Down(); }
    platform::Status RecordFailure(std::string_view, int64_t, const platform::FailurePolicy&,
                                   platform::FailureRecord*) override {
      return Down();
    }
    platform::Status ClearFailures(std::string_view) override { return Down(); }
    platform::Status LinkAccount(std::string_view, std::string_view, int64_t) override { return Down(); }
    platform::Status GetAccountLink(std::string_view, std::optional<std::string>*) override { return Down(); }
    platform::Status Purge(int64_t) override { return Down(); }
    platform::Status RecordChange(const platform::ChangeRecord&, int64_t, int64_t*) override { return Down(); }
    platform::Status ListChanges(const platform::ChangeFilter&, int64_t, int64_t,
                                 std::vector<platform::ChangeRecord>*) override {
      return Down();
    }
    platform::Status GetChange(int64_t, std::optional<platform::ChangeRecord>*) override { return Down(); }

   private:
    static platform::Status Down() { return platform::Status::Error("state store down"); }
  } down;
  // Default settings suffice: the first store call fails, so the returned status carries the
  // store's message and user-db is never reached.
  SignInGuard guard(down, SignInGuardSettings{});
  SignInGuard::Outcome outcome;
  platform::Status s = guard.SignIn({"taro", "right", "192.0.2.1"}, &outcome);
  EXPECT_EQ(s.message(), "state store down");
  EXPECT_NE(outcome.kind, Kind::kSignedIn);
  EXPECT_EQ(Runs(), 0u);
}

// While every slot is taken, an attempt waits before running user-db.
TEST_F(SignInGuardTest, AttemptsWaitForAFreeSlot) {
  // One slot, which the test holds itself. The thresholds are high enough that counting cannot
  // refuse the single attempt.
  auto guard = Guard(5, 20, 1);
  Kind kind = Kind::kWrong;
  // Held in an optional so that reset() destroys the slot at a chosen point, freeing it for the
  // waiting thread.
  std::optional<SignInGuard::Slot> held(guard->AcquireSlot());
  std::thread attempt([&] { kind = Attempt(*guard, "taro", "right"); });
  // Gives the thread 200 ms to run user-db if the slot did not stop it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Runs(), 0u) << "user-db ran although no slot was free";
  held.reset();
  attempt.join();
  EXPECT_EQ(kind, Kind::kSignedIn);
  EXPECT_EQ(Runs(), 1u);
}

// As an LDAP directory does, this user-db takes taro's name in any case or
// width and with blanks around it, and the alias "yamada", for one account.
constexpr const char* kLenientUserDB = R"(pw=$(cat "$FAKE_STDIN")
[ "$1" = --auth ] && [ "$pw" = right ] || exit 1
case "$2" in
  taro|" taro"|"taro "|TARO|ｔａｒｏ|"taro　"|yamada) printf 'uid: 1001\nmail: taro@example.ac.jp\n' ;;
  *) exit 1 ;;
esac)";

// The lenient directory would accept each variant with "right", so a refusal cannot come from the
// directory. Every variant is refused from a fresh address with no run, so all of them count
// against taro's blocked counter.
TEST_F(SignInGuardTest, EveryWayOfTypingABlockedNameIsBlocked) {
  backend.Install("user-db", kLenientUserDB);
  auto guard = Guard(3, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Attempt(*guard, "taro", "wrong"), Kind::kWrong);
  backend.ClearRuns();
  for (const char* variant : {" taro", "taro ", "TARO", "ｔａｒｏ", "taro\u3000", "Ｔａｒｏ\u00a0"}) {
    EXPECT_EQ(Attempt(*guard, variant, "right", "198.51.100.1"), Kind::kRefused) << variant;
  }
  EXPECT_EQ(Runs(), 0u);
}

// A name the command line would cut at NUL, or that holds any other control
// character, is never asked about; the address still counts it.
TEST_F(SignInGuardTest, NamesWithControlCharactersAreRefusedUnasked) {
  auto guard = Guard(3, 3);
  for (int i = 0; i < 3; ++i) {
    // The length argument keeps the NUL byte, which a constructor from a plain C string would
    // drop.
    EXPECT_EQ(Attempt(*guard, std::string("taro\0", 5) + std::to_string(i), "right"), Kind::kWrong);
  }
  EXPECT_EQ(Attempt(*guard, "taro\nx", "right", "192.0.2.9"), Kind::kWrong);
  EXPECT_EQ(Attempt(*guard, "taro\xff", "right", "192.0.2.9"), Kind::kWrong);
  EXPECT_EQ(Attempt(*guard, std::string(257, 't'), "right", "192.0.2.11"), Kind::kWrong);
  EXPECT_EQ(Attempt(*guard, "hanako", std::string(4097, 'p'), "192.0.2.12"), Kind::kWrong);
  EXPECT_EQ(Runs(), 0u);
  EXPECT_EQ(Attempt(*guard, "taro", "right"), Kind::kRefused) << "the address's three failures block it";
  // A fresh address passes, so the NUL names counted for the address only, never for taro.
  EXPECT_EQ(Attempt(*guard, "taro", "right", "192.0.2.10"), Kind::kSignedIn) << "the account was not blocked";
}

// Once a name has signed in, its failures also count under the account's
// uid, so another name of the same account is blocked with it.
TEST_F(SignInGuardTest, NamesThatReachedOneAccountBlockTogether) {
  // yamada and taro both map to uid 1001. Once both have signed in, the three failures under taro
  // are also recorded under UidKey("1001"), which blocks yamada without a run.
  backend.Install("user-db", kLenientUserDB);
  auto guard = Guard(3, 0);
  EXPECT_EQ(Attempt(*guard, "yamada", "right"), Kind::kSignedIn);
  EXPECT_EQ(Attempt(*guard, "taro", "right"), Kind::kSignedIn);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Attempt(*guard, "taro", "wrong"), Kind::kWrong);
  backend.ClearRuns();
  EXPECT_EQ(Attempt(*guard, "yamada", "right"), Kind::kRefused);
  EXPECT_EQ(Runs(), 0u);
  std::optional<platform::FailureRecord> record;
  ASSERT_TRUE(store->GetFailures(UidKey("1001"), &record).ok());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->failures, 3);
}

// A browser that signed in before is judged by its device's counter: the
// owner passes while strangers' guesses block the account, and the device's
// own failures block it alike.
TEST_F(SignInGuardTest, AKnownBrowserIsJudgedByItsOwnCounter) {
  auto guard = Guard(3, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Attempt(*guard, "taro", "wrong", "203.0.113.7"), Kind::kWrong);
  EXPECT_EQ(Attempt(*guard, "taro", "right"), Kind::kRefused) << "an unknown browser";
  EXPECT_EQ(Attempt(*guard, "taro", "right", "192.0.2.1", "device-1"), Kind::kSignedIn);
  EXPECT_EQ(Attempt(*guard, "taro", "right"), Kind::kRefused) << "the owner's success leaves strangers blocked";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Attempt(*guard, "taro", "wrong", "192.0.2.1", "device-1"), Kind::kWrong);
  EXPECT_EQ(Attempt(*guard, "taro", "right", "192.0.2.1", "device-1"), Kind::kRefused);
  EXPECT_EQ(Attempt(*guard, "taro", "right", "192.0.2.1", "device-2"), Kind::kSignedIn);
}

// The first three addresses share the prefix 2001:db8:1:2, so they fill one counter. ::99 in that
// /64 is refused, while 2001:db8:1:3::1 lies outside it. An IPv4-mapped address keys as plain
// IPv4.
TEST_F(SignInGuardTest, AnIPv6ClientIsCountedByItsSlash64) {
  auto guard = Guard(0, 3);
  for (const char* address : {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff::3"}) {
    EXPECT_EQ(Attempt(*guard, "taro", "wrong", address), Kind::kWrong);
  }
  EXPECT_EQ(Attempt(*guard, "taro", "right", "2001:db8:1:2::99"), Kind::kRefused);
  EXPECT_EQ(Attempt(*guard, "taro", "right", "2001:db8:1:3::1"), Kind::kSignedIn);
  EXPECT_EQ(AddressKey("::ffff:192.0.2.1"), "address:192.0.2.1");
  EXPECT_EQ(AddressKey("2001:db8:1:2:3:4:5:6"), "address:2001:db8:1:2::/64");
}

// A directory that cannot be asked is no wrong password: the attempt is
// kUnavailable with the runner's failure, and neither the account nor the
// address counter moves, however often it happens.
TEST_F(SignInGuardTest, DirectoryOutageCountsNothing) {
  // With thresholds of 1, one counted failure would block the final sign-in. user-db exits 2 with
  // text on stderr, and the outcome message joins the exit status and that text.
  auto guard = Guard(1, 1);
  backend.Install("user-db", "echo 'ldap: cannot connect' >&2; exit 2");
  for (int i = 0; i < 3; ++i) {
    SignInGuard::Outcome outcome;
    ASSERT_TRUE(guard->SignIn({"taro", "right", "192.0.2.1"}, &outcome).ok());
    EXPECT_EQ(outcome.kind, Kind::kUnavailable);
    EXPECT_EQ(outcome.message, "user-db failed: exit status 2: ldap: cannot connect");
    EXPECT_FALSE(outcome.user);
  }
  EXPECT_EQ(Runs(), 3u);
  backend.Install("user-db", kUserDB);
  EXPECT_EQ(Attempt(*guard, "taro", "right"), Kind::kSignedIn);
}

// Only mail addresses reach the session: list ownership is asked by them,
// and a directory entry whose mail is "*" must not own every list.
TEST_F(SignInGuardTest, DirectoryAddressesThatAreNoAddressesAreDropped) {
  // user-db prints each case's lines as its answer. A mail value of "*" or "x,y" is dropped, and
  // mailAlternateAddress is read as well. When no address is left, the attempt is kWrong and no
  // one is signed in.
  struct Case {
    const char* lines;
    std::vector<std::string> emails;  // empty: not signed in
  } cases[] = {
      {"uid: 1001\nmail: *\nmail: taro@example.ac.jp\n", {"taro@example.ac.jp"}},
      {"uid: 1001\nmail: x,y\nmailAlternateAddress: t@example.ac.jp\n", {"t@example.ac.jp"}},
      {"uid: 1001\nmail: *\n", {}},
  };
  auto guard = Guard(3, 0);
  for (const auto& c : cases) {
    // Wraps the lines in single quotes for printf; none of the case texts contains a quote.
    backend.Install("user-db", std::string("printf '") + c.lines + "'");
    SignInGuard::Outcome outcome;
    ASSERT_TRUE(guard->SignIn({"taro", "right", "192.0.2.1"}, &outcome).ok());
    if (c.emails.empty()) {
      EXPECT_EQ(outcome.kind, Kind::kWrong) << c.lines;
    } else {
      ASSERT_EQ(outcome.kind, Kind::kSignedIn) << c.lines;
      EXPECT_EQ(outcome.user->Emails, c.emails) << c.lines;
    }
  }
}

// The default slot count is hardware_concurrency, raised to 1 because
// std::thread::hardware_concurrency may return 0. The second config shows that a negative
// threshold reads as 0 and a delay of 5000 is capped at max_delay, 900.
TEST(SignInGuardSettingsTest, ReadsTheConfigurationWithDefaults) {
  auto defaults = SignInGuardSettings::FromConfig(platform::Config{});
  EXPECT_EQ(defaults.account_threshold, 5);
  EXPECT_EQ(defaults.address_threshold, 20);
  EXPECT_EQ(defaults.window, 900);
  EXPECT_EQ(defaults.first_delay, 60);
  EXPECT_EQ(defaults.max_delay, 900);
  EXPECT_EQ(defaults.slots, std::max<int64_t>(std::thread::hardware_concurrency(), 1));
  auto set = SignInGuardSettings::FromConfig(Cfg({{"auth.throttle.account", "0"},
                                                              {"auth.throttle.address", "-3"},
                                                              {"auth.throttle.window", "60"},
                                                              {"auth.throttle.delay", "5000"}}));
  EXPECT_EQ(set.account_threshold, 0);
  EXPECT_EQ(set.address_threshold, 0);
  EXPECT_EQ(set.window, 60);
  EXPECT_EQ(set.first_delay, 900) << "never beyond the 15-minute maximum";
}

TEST(ClientAddressTest, TheSocketUnlessATrustedProxyForwarded) {
  struct Case {
    const char* what;
    std::string remote, proxies;
    std::vector<std::string> forwarded;  // X-Forwarded-For headers
    std::string client;
  } cases[] = {
      {"no proxies trusted", "192.0.2.1", "", {"203.0.113.9"}, "192.0.2.1"},
      {"an untrusted peer's header is ignored", "192.0.2.1", "10.0.0.0/8", {"203.0.113.9"}, "192.0.2.1"},
      {"a trusted proxy's last entry", "10.1.2.3", "10.0.0.0/8", {"203.0.113.9"}, "203.0.113.9"},
      {"the client's own entries are not believed", "10.1.2.3", "10.0.0.0/8", {"1.1.1.1, 203.0.113.9"},
       "203.0.113.9"},
      {"proxies in a chain are skipped", "127.0.0.1", "127.0.0.1, 10.0.0.0/8", {"1.1.1.1, 203.0.113.9", "10.9.9.9"},
       "203.0.113.9"},
      {"every entry trusted: the leftmost", "127.0.0.1", "127.0.0.1,10.0.0.0/8", {"10.0.0.1, 10.0.0.2"}, "10.0.0.1"},
      {"no header: the socket", "127.0.0.1", "127.0.0.1", {}, "127.0.0.1"},
      {"IPv6 blocks", "fd00::1", "fd00::/8", {"2001:db8::7"}, "2001:db8::7"},
      {"IPv4-mapped peers match IPv4 blocks", "::ffff:10.0.0.5", "10.0.0.0/8", {"203.0.113.9"}, "203.0.113.9"},
      {"a /32 is one address", "10.0.0.6", "10.0.0.5/32", {"203.0.113.9"}, "10.0.0.6"},
      {"an unreadable entry is an untrusted client", "10.0.0.5", "10.0.0.0/8", {"unknown"}, "unknown"},
  };
  for (const auto& c : cases) {
    platform::Request request;
    request.remote_addr = c.remote;
    // Each string becomes its own X-Forwarded-For header; the chain case reads them as one list in
    // order.
    for (const auto& f : c.forwarded) request.headers.emplace("X-Forwarded-For", f);
    platform::Config config = Cfg({{"http.trusted_proxies", c.proxies}});
    EXPECT_EQ(ClientAddress(request, config), c.client) << c.what;
  }
}

TEST(ClientAddressTest, StartUpCheckNamesABadEntry) {
  EXPECT_TRUE(CheckTrustedProxies(Cfg({{"http.trusted_proxies", "127.0.0.1, ::1, 10.0.0.0/8"}})).ok());
  EXPECT_TRUE(CheckTrustedProxies(platform::Config{}).ok());
  // Each bad entry follows a valid ::1, so the message must name the bad entry itself rather than
  // the first entry of the list.
  for (const char* bad : {"10.0.0.0/33", "proxy.example", "10.0.0.0/", "::1/129"}) {
    platform::Status s = CheckTrustedProxies(Cfg({{"http.trusted_proxies", std::string("::1,") + bad}}));
    EXPECT_EQ(s.message(), std::string("http.trusted_proxies: not an address or CIDR block: ") + bad);
  }
}

}  // namespace
}  // namespace controllers
