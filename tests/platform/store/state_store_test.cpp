// The state store's behaviours, the same tests against SQLite and against a
// real PostgreSQL server that each test starts (support/postgres_server.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/config.h"
#include "platform/state_store.h"
#include "support/log_capture.h"
#include "support/postgres_server.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::PostgresServer;
using testsupport::TempDir;

// The two back ends that every parameterised test below runs against; the suite's instantiation
// also uses them to name the tests.
enum class Engine { kSqlite, kPostgres };

// Each test gets a fresh temporary folder and, for PostgreSQL, its own server, so no data carries
// from one test to the next. store_ is the instance the tests treat as the first server.
class StateStoreTest : public ::testing::TestWithParam<Engine> {
 protected:
  // The server must be up before Open, which reads its url. A failed ASSERT here skips the test
  // body.
  void SetUp() override {
    if (GetParam() == Engine::kPostgres) {
      pg_ = std::make_unique<PostgresServer>();
      ASSERT_TRUE(pg_->ok()) << pg_->error();
    }
    ASSERT_TRUE(Open(&store_).ok());
  }

  // Another store on the same data, as a second instance of the server has.
  Status Open(std::unique_ptr<StateStore>* out) const {
    // SQLite is pointed at var/state.db under the temporary folder, a folder the fixture does not
    // make itself. Each call yields a separate StateStore over the same data.
    Config config(GetParam() == Engine::kPostgres
                      ? std::map<std::string, std::string, std::less<>>{{"state.url", pg_->url()}}
                      : std::map<std::string, std::string, std::less<>>{{"state.path", dir_.path() + "/var/state.db"}});
    return OpenStateStore(config, out);
  }

  // Reports a failed read through EXPECT, since ASSERT cannot be used in a function that returns a
  // value. On a failed read, or when the key has no record, it returns an empty optional.
  std::optional<FailureRecord> Get(const std::string& key) const {
    std::optional<FailureRecord> record;
    EXPECT_TRUE(store_->GetFailures(key, &record).ok());
    return record;
  }

  // Declared before pg_ and store_, so members are destroyed in reverse order: the store closes
  // first, then the server stops, then the folder goes.
  TempDir dir_;
  std::unique_ptr<PostgresServer> pg_;
  std::unique_ptr<StateStore> store_;
};

// revoked starts false, so a failing call counts as not revoked once the EXPECT has reported it.
bool Revoked(StateStore& store, const std::string& id, int64_t now) {
  bool revoked = false;
  Status s = store.IsSessionRevoked(id, now, &revoked);
  EXPECT_TRUE(s.ok()) << s.message();
  return revoked;
}

TEST_P(StateStoreTest, RevokedSessionsLastUntilTheirEndAndAreSharedByInstances) {
  // rfind(prefix, 0) == 0 checks that Describe begins with the engine's name.
  EXPECT_EQ(store_->Describe().rfind(GetParam() == Engine::kPostgres ? "PostgreSQL " : "SQLite ", 0), 0u)
      << store_->Describe();
  ASSERT_TRUE(store_->RevokeSession("s-1", 0, 1000).ok());
  // The case for s-1 at 999 below shows the end stays at 1000 after this call.
  ASSERT_TRUE(store_->RevokeSession("s-1", 0, 500).ok()) << "a second revocation never shortens the first";
  // An id full of quotes and SQL must be stored as plain data. The table still answers afterwards,
  // and the shorter id "it" is not taken for it.
  ASSERT_TRUE(store_->RevokeSession("it's'; DROP TABLE revoked_sessions; --", 0, 1000).ok());

  std::unique_ptr<StateStore> other;
  ASSERT_TRUE(Open(&other).ok()) << "opening again finds the tables in place";
  struct Case {
    const char* id;
    int64_t now;
    bool revoked;
  };
  // A session counts as revoked while now is below its end. s-1 ends at 1000, so it is revoked at
  // 999 and not at 1000; s-2 was never revoked.
  for (const Case& c : {Case{"s-1", 999, true}, Case{"s-1", 1000, false}, Case{"s-2", 0, false},
                        Case{"it's'; DROP TABLE revoked_sessions; --", 10, true}, Case{"it", 10, false}}) {
    EXPECT_EQ(Revoked(*store_, c.id, c.now), c.revoked) << c.id << " at " << c.now;
    EXPECT_EQ(Revoked(*other, c.id, c.now), c.revoked) << "other instance: " << c.id << " at " << c.now;
  }

  // A later revocation purges those that have run out.
  ASSERT_TRUE(other->RevokeSession("s-3", 1000, 2000).ok());
  // Revoking s-3 at time 1000 removed every entry ending by then, s-1 among them. Asking at time
  // 0, when s-1 would still be in force, shows that its row itself is gone.
  EXPECT_FALSE(Revoked(*store_, "s-1", 0)) << "purged";
  EXPECT_TRUE(Revoked(*store_, "s-3", 1999));
  // Purge(2000) reaches s-3, whose end is exactly 2000.
  ASSERT_TRUE(store_->Purge(2000).ok());
  EXPECT_FALSE(Revoked(*store_, "s-3", 0)) << "purged";
}

// With policy {3, 100000, 60, 900}, the third failure, at 2, blocks until 62 (2 + 60), and each
// later failure doubles the delay: 62 + 120 = 182, 182 + 240 = 422 and 422 + 480 = 902. The next
// doubling, 960, is capped at 900, giving 1802 and then 2702.
TEST_P(StateStoreTest, FailuresBlockWithADelayThatDoublesUpToTheMaximum) {
  struct Step {
    int64_t now;
    int64_t failures, blocked_until;
  };
  struct Case {
    const char* what;
    FailurePolicy policy;
    std::vector<Step> steps;
  } cases[] = {
      {"the threshold starts a block; each further failure doubles it up to 15 minutes",
       {3, 100000, 60, 900},
       {{0, 1, 0}, {1, 2, 0}, {2, 3, 62}, {62, 4, 182}, {182, 5, 422}, {422, 6, 902}, {902, 7, 1802}, {1802, 8, 2702}}},
      {"a passed window counts afresh but keeps the delay; a quiet window resets it",
       {2, 100, 10, 900},
       {{0, 1, 0}, {50, 2, 60}, {150, 1, 60}, {160, 2, 180}, {400, 1, 180}, {401, 2, 411}}},
      {"threshold 0 never blocks", {0, 100000, 60, 900}, {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 0}}},
  };
  // In the second case, {2, 100, 10, 900}, the failure at 150 starts a new count, since it comes
  // 150 after the failure at 0 that began the last one. Yet the block set at 160 lasts 20, double
  // the earlier 10. By 400 the block that ended at 180 is long past, and the block set at 401 is
  // back to 10, ending at 411.
  int n = 0;
  for (const auto& c : cases) {
    // A separate key per case keeps counts and delays from carrying over between cases.
    const std::string key = "account:case" + std::to_string(n++);
    for (const Step& step : c.steps) {
      FailureRecord record;
      // RecordFailure hands back the updated record, and the same values must then be read back
      // from the store.
      ASSERT_TRUE(store_->RecordFailure(key, step.now, c.policy, &record).ok());
      EXPECT_EQ(record.failures, step.failures) << c.what << " at " << step.now;
      EXPECT_EQ(record.blocked_until, step.blocked_until) << c.what << " at " << step.now;
      auto stored = Get(key);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->failures, step.failures) << c.what << " at " << step.now;
      EXPECT_EQ(stored->blocked_until, step.blocked_until) << c.what << " at " << step.now;
    }
  }
  // StateAt: the count lapses with the window, a block lasts its time.
  auto record = Get("account:case1");
  ASSERT_TRUE(record.has_value());
  // The count was restarted by the failure at 400. At 401 it still reads 2; at 500, a full window
  // of 100 later, it reads 0 while the block to 411 is kept.
  EXPECT_EQ(StateAt(*record, 401, 100).failures, 2);
  EXPECT_EQ(StateAt(*record, 500, 100).failures, 0);
  EXPECT_EQ(StateAt(*record, 500, 100).blocked_until, 411);
}

TEST_P(StateStoreTest, CountersAreClearedAndPurged) {
  // The threshold of 5 is never reached here, so only counting, clearing and purging are
  // exercised.
  const FailurePolicy policy{5, 100, 60, 900};
  FailureRecord record;
  ASSERT_TRUE(store_->RecordFailure("account:taro", 0, policy, &record).ok());
  ASSERT_TRUE(store_->RecordFailure("address:192.0.2.1", 0, policy, &record).ok());
  ASSERT_TRUE(store_->RecordFailure("address:192.0.2.9", 50, policy, &record).ok());
  // A key that was never written has no record at all.
  EXPECT_FALSE(Get("account:hanako").has_value());

  // Clearing deletes the key's record outright instead of zeroing its count.
  ASSERT_TRUE(store_->ClearFailures("account:taro").ok());
  EXPECT_FALSE(Get("account:taro").has_value());
  EXPECT_TRUE(Get("address:192.0.2.1").has_value()) << "other keys stay";

  // Kept for a window after its last use: a failure elsewhere purges it.
  ASSERT_TRUE(store_->RecordFailure("address:192.0.2.2", 100, policy, &record).ok());
  EXPECT_FALSE(Get("address:192.0.2.1").has_value());
  EXPECT_TRUE(Get("address:192.0.2.9").has_value());
  // At 150 the record last used at 50 is a window old and goes; the one from 100 stays.
  ASSERT_TRUE(store_->Purge(150).ok());
  EXPECT_FALSE(Get("address:192.0.2.9").has_value());
  EXPECT_TRUE(Get("address:192.0.2.2").has_value());
}

TEST_P(StateStoreTest, AccountLinksAreReplacedSharedAndPurgedAfterAYear) {
  const int64_t now = 1'000'000'000;
  std::optional<std::string> linked;
  ASSERT_TRUE(store_->GetAccountLink("account:taro", &linked).ok());
  EXPECT_EQ(linked, std::nullopt);
  ASSERT_TRUE(store_->LinkAccount("account:taro", "uid:1001", now).ok());
  ASSERT_TRUE(store_->LinkAccount("account:taro", "uid:1002", now + 1).ok());
  // This link is ten seconds older than kAccountLinkKeep allows at now.
  ASSERT_TRUE(store_->LinkAccount("account:old", "uid:9", now - kAccountLinkKeep - 10).ok());
  std::unique_ptr<StateStore> other;
  ASSERT_TRUE(Open(&other).ok());
  ASSERT_TRUE(other->GetAccountLink("account:taro", &linked).ok());
  EXPECT_EQ(linked, "uid:1002") << "the later link replaces the first, for every instance";
  ASSERT_TRUE(other->GetAccountLink("account:old", &linked).ok());
  // Reading does not remove an outdated link.
  EXPECT_EQ(linked, "uid:9") << "kept until a write purges";
  // A Purge on one instance removes the old link for both instances and keeps taro's, which was
  // written within the keep period.
  ASSERT_TRUE(store_->Purge(now).ok());
  ASSERT_TRUE(other->GetAccountLink("account:old", &linked).ok());
  EXPECT_EQ(linked, std::nullopt);
  ASSERT_TRUE(other->GetAccountLink("account:taro", &linked).ok());
  EXPECT_EQ(linked, "uid:1002");
}

// Six threads, three on each instance, record ten failures each on one key. Threshold 0 never
// blocks, and times 0 to 9 stay within the 100000 window, so a total of 60 shows that no increment
// was lost between instances.
TEST_P(StateStoreTest, ConcurrentFailuresFromTwoInstancesAreAllCounted) {
  std::unique_ptr<StateStore> other;
  ASSERT_TRUE(Open(&other).ok());
  const FailurePolicy policy{0, 100000, 60, 900};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    StateStore* store = t % 2 == 0 ? store_.get() : other.get();
    threads.emplace_back([store, &policy] {
      for (int i = 0; i < 10; ++i) {
        FailureRecord record;
        EXPECT_TRUE(store->RecordFailure("address:198.51.100.7", i, policy, &record).ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  auto record = Get("address:198.51.100.7");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->failures, 60);
}

// The change history: what is written comes back exactly, newest first, by
// page and filter; old records go when a later one is written; ids are never
// given twice.
TEST_P(StateStoreTest, ChangeHistoryRecordsPagesFiltersAndPurges) {
  // Quotes, SQL, a tab, a newline, a backslash and non-ASCII text, all of which must be stored and
  // returned unchanged.
  const std::string hostile = "it's'; DROP TABLE change_history; --\t\n\\ 日本語";
  struct Made {
    int64_t at;
    const char* uid;
    const char* kind;
    const char* list;
  } made[] = {
      {100, "1001", "create", "team"},   {200, "1001", "members", "team"}, {300, "1002", "forward", ""},
      {400, "1001", "config", "other"},  {500, "1001", "forward", ""},     {600, "1002", "members", "team"},
  };
  std::vector<int64_t> ids;
  for (const Made& m : made) {
    // The id is 0 here because the store assigns it and returns it through the last argument of
    // RecordChange.
    ChangeRecord r{0, m.at, m.uid, "192.0.2.1", m.kind, m.list, std::string("+\ta@x.jp\t") + m.kind + hostile};
    int64_t id = 0;
    // A purge_before of 0 removes nothing, so all six records stay.
    ASSERT_TRUE(store_->RecordChange(r, 0, &id).ok());
    if (!ids.empty()) {
      EXPECT_GT(id, ids.back()) << "ids grow";
    }
    ids.push_back(id);
  }

  std::optional<ChangeRecord> got;
  ASSERT_TRUE(store_->GetChange(ids[1], &got).ok());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->id, ids[1]);
  EXPECT_EQ(got->at, 200);
  EXPECT_EQ(got->uid, "1001");
  EXPECT_EQ(got->address, "192.0.2.1");
  EXPECT_EQ(got->kind, "members");
  EXPECT_EQ(got->list, "team");
  EXPECT_EQ(got->detail, "+\ta@x.jp\tmembers" + hostile) << "stored byte for byte";
  // An id that was never given answers ok with an empty result, not an error.
  ASSERT_TRUE(store_->GetChange(ids.back() + 1000, &got).ok());
  EXPECT_FALSE(got.has_value());

  // Reduces a listing to the times of its records, which tell them apart in this data.
  auto at_of = [&](const ChangeFilter& filter, int64_t offset, int64_t limit) {
    std::vector<ChangeRecord> records;
    Status s = store_->ListChanges(filter, offset, limit, &records);
    EXPECT_TRUE(s.ok()) << s.message();
    std::vector<int64_t> ats;
    for (const auto& r : records) ats.push_back(r.at);
    return ats;
  };
  struct Case {
    const char* what;
    ChangeFilter filter;
    int64_t offset, limit;
    std::vector<int64_t> ats;
  } cases[] = {
      {"everything, newest first", {}, 0, 100, {600, 500, 400, 300, 200, 100}},
      {"a first page", {}, 0, 2, {600, 500}},
      {"a later page", {}, 2, 2, {400, 300}},
      {"past the end", {}, 6, 2, {}},
      {"one list", {"", "team", "", 0}, 0, 100, {600, 200, 100}},
      {"one list after an id", {"", "team", "", ids[1]}, 0, 100, {600}},
      {"one user's forwarding", {"forward", "", "1001", 0}, 0, 100, {500}},
      {"one kind", {"members", "", "", 0}, 0, 100, {600, 200}},
      {"a hostile list name finds nothing", {"", "team' OR '1'='1", "", 0}, 0, 100, {}},
  };
  // Empty filter fields match anything. The fourth field keeps only ids above the one given, so
  // the team list after ids[1] leaves just the record at 600. An offset of 6 is past all six
  // records and gives an empty page.
  for (const Case& c : cases) EXPECT_EQ(at_of(c.filter, c.offset, c.limit), c.ats) << c.what;

  std::unique_ptr<StateStore> other;
  ASSERT_TRUE(Open(&other).ok());
  std::vector<ChangeRecord> shared;
  ASSERT_TRUE(other->ListChanges({}, 0, 100, &shared).ok());
  EXPECT_EQ(shared.size(), 6u) << "another instance sees the same history";

  // Writing at 1000 with records before 450 purged: 100..400 go.
  int64_t late = 0;
  // purge_before 450 removes the records at 100, 200, 300 and 400, keeping 500, 600 and the new
  // one at 1000.
  ASSERT_TRUE(other->RecordChange({0, 1000, "1003", "::1", "delete", "team", ""}, 450, &late).ok());
  EXPECT_EQ(at_of({}, 0, 100), (std::vector<int64_t>{1000, 600, 500}));
  ASSERT_TRUE(store_->GetChange(ids[0], &got).ok());
  EXPECT_FALSE(got.has_value()) << "purged";
  ASSERT_TRUE(store_->RecordChange({0, 1001, "1003", "::1", "create", "team", ""}, 0, &late).ok());
  EXPECT_EQ(at_of({}, 0, 100).size(), 4u) << "purge_before 0 keeps everything";
  // Ids keep growing after a purge, past every id handed out before it.
  EXPECT_GT(late, ids.back()) << "ids of purged records are not given again";
}

// The lambda names each instantiation, so the test names end in SQLite or PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Engines, StateStoreTest, ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& info) { return info.param == Engine::kSqlite ? "SQLite" : "PostgreSQL"; });

// A store that cannot be reached answers errors, never a yes or a no.
TEST(StateStoreFailures, AnUnreachableStoreIsAnError) {
  PostgresServer pg;
  ASSERT_TRUE(pg.ok()) << pg.error();
  std::unique_ptr<StateStore> store;
  ASSERT_TRUE(OpenPostgresStateStore(pg.url(), &store).ok());
  // Every call below must now fail, rather than return a value that could be read as an answer.
  pg.Stop();
  bool revoked = false;
  Status s = store->IsSessionRevoked("s-1", 0, &revoked);
  EXPECT_FALSE(s.ok());
  // Errors carry a fixed prefix that names the back end.
  EXPECT_EQ(s.message().rfind("state store (PostgreSQL): ", 0), 0u) << s.message();
  FailureRecord record;
  EXPECT_FALSE(store->RecordFailure("account:taro", 0, {5, 900, 60, 900}, &record).ok());
  std::optional<FailureRecord> got;
  EXPECT_FALSE(store->GetFailures("account:taro", &got).ok());
  EXPECT_FALSE(store->RevokeSession("s-1", 0, 10).ok());
  EXPECT_FALSE(store->RecordChange({0, 1, "1001", "::1", "members", "team", ""}, 0, nullptr).ok());
  std::vector<ChangeRecord> changes;
  EXPECT_FALSE(store->ListChanges({}, 0, 10, &changes).ok());
  std::optional<ChangeRecord> change;
  EXPECT_FALSE(store->GetChange(1, &change).ok());

  std::unique_ptr<StateStore> none;
  EXPECT_FALSE(OpenPostgresStateStore(pg.url(), &none).ok()) << "a stopped server cannot be opened";
}

TEST(StateStoreFailures, AnUnusableSqliteFileIsAnError) {
  TempDir dir;
  // 4096 bytes of 'x' make a file SQLite cannot open as a database.
  const std::string garbage = dir.Write("state.db", std::string(4096, 'x'));
  std::unique_ptr<StateStore> store;
  Status s = OpenSqliteStateStore(garbage, &store);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message().rfind("state store (SQLite): ", 0), 0u) << s.message();
  // A plain file named "file" sits where the path needs a folder.
  dir.Write("file", "");
  EXPECT_FALSE(OpenSqliteStateStore(dir.path() + "/file/state.db", &store).ok()) << "a file where a folder must be";
}

// The store's files hold who signed in from where and what they changed:
// they are made the owner's alone, and an existing one that others may
// read is narrowed, with a warning.
TEST(StateStoreFiles, SqliteFilesAreTheOwnersAlone) {
  // Returns the permission bits, or -1 when the file is missing, so a missing file also fails the
  // 0600 check.
  const auto mode = [](const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  TempDir dir;
  const std::string path = dir.path() + "/var/state.db";
  {
    std::unique_ptr<StateStore> store;
    ASSERT_TRUE(OpenSqliteStateStore(path, &store).ok());
    ASSERT_TRUE(store->RevokeSession("s-1", 0, 10).ok());  // -wal and -shm exist while it is open
    for (const std::string& file : {path, path + "-wal", path + "-shm"}) EXPECT_EQ(mode(file), 0600) << file;
  }
  // Widens the file so that reopening it must narrow the mode again.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  testsupport::LogCapture log;
  std::unique_ptr<StateStore> again;
  ASSERT_TRUE(OpenSqliteStateStore(path, &again).ok());
  EXPECT_EQ(mode(path), 0600);
  // The warning names the path and both modes.
  EXPECT_TRUE(log.AnyHolds(path + " was mode 0644, readable by others; narrowed to 0600"));
  bool revoked = false;
  ASSERT_TRUE(again->IsSessionRevoked("s-1", 5, &revoked).ok());
  EXPECT_TRUE(revoked) << "the narrowed file keeps its data";
}

}  // namespace
}  // namespace platform
