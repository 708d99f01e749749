// The state store in an embedded SQLite file: one connection behind a mutex,
// WAL so that readers of other processes are not blocked, and a busy timeout
// so that another process's write is waited for rather than failed.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/log.h"
#include "platform/state_store.h"
#include "platform/worker_pool.h"

namespace platform {

namespace {

// How long, in milliseconds, a statement keeps retrying while another process holds the lock
// before it fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// Each statement is idempotent; a new table is one more entry.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS revoked_sessions ("
    "  id TEXT PRIMARY KEY,"
    "  until INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS revoked_sessions_until ON revoked_sessions (until)",
    "CREATE TABLE IF NOT EXISTS sign_in_failures ("
    "  key TEXT PRIMARY KEY,"
    "  failures INTEGER NOT NULL,"
    "  window_start INTEGER NOT NULL,"
    "  blocked_until INTEGER NOT NULL,"
    "  delay INTEGER NOT NULL,"
    "  keep_until INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sign_in_failures_keep_until ON sign_in_failures (keep_until)",
    "CREATE TABLE IF NOT EXISTS account_links ("
    "  key TEXT PRIMARY KEY,"
    "  linked TEXT NOT NULL,"
    "  seen INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS account_links_seen ON account_links (seen)",
    // AUTOINCREMENT: an id is never given again after a purge, so an old
    // link to a record can never lead to another one.
    "CREATE TABLE IF NOT EXISTS change_history ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  at INTEGER NOT NULL,"
    "  uid TEXT NOT NULL,"
    "  address TEXT NOT NULL,"
    "  kind TEXT NOT NULL,"
    "  list TEXT NOT NULL,"
    "  detail TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS change_history_at ON change_history (at)",
    "CREATE INDEX IF NOT EXISTS change_history_list ON change_history (list, id)",
    "CREATE INDEX IF NOT EXISTS change_history_uid ON change_history (uid, kind, id)",
};

constexpr const char* kChangeColumns = "id, at, uid, address, kind, list, detail";

// The connection and its prepared statements, kept for reuse by SQL text:
// preparing the session check anew cost every request more than running it.
// Used under the store's mutex only.
class Connection {
 public:
  // Takes ownership even of a handle that sqlite3_open_v2 returned together with an error, so the
  // destructor always closes it.
  explicit Connection(sqlite3* db) : db_(db) {}
  ~Connection() {
    // The kept statements are finalized first, so sqlite3_close_v2 need not defer the close for
    // them. Every Statement must be gone before this object is.
    for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }
  // Not copyable: two copies would finalize the same statements and close the handle twice.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const { return db_; }

  // A statement for `sql`: a kept one, or a new one (null with the error
  // in `*rc`). The caller gives it back, or finalizes it.
  sqlite3_stmt* Take(const std::string& sql, int* rc) {
    *rc = SQLITE_OK;
    // A kept statement leaves the map when it is handed out, so two Statements for the same SQL at
    // once never share one; the second gets a fresh prepare.
    if (auto it = idle_.find(sql); it != idle_.end()) {
      sqlite3_stmt* stmt = it->second;
      idle_.erase(it);
      return stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    *rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    return stmt;
  }
  // Resets `stmt` and keeps it for the next Take of `sql`.
  void Give(std::string sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // If a statement for the same SQL was given back meanwhile, this one is finalized, so at most
    // one statement is kept per SQL text.
    if (!idle_.emplace(std::move(sql), stmt).second) sqlite3_finalize(stmt);
  }

 private:
  sqlite3* db_;
  std::map<std::string, sqlite3_stmt*, std::less<>> idle_;
};

// One prepared statement; the text parameters are bound by position.
class Statement {
 public:
  // A prepare error is kept in rc_; the Bind calls that follow then do nothing, and the first Step
  // reports the error.
  Statement(Connection& db, std::string sql) : connection_(db), db_(db.get()), sql_(std::move(sql)) {
    stmt_ = connection_.Take(sql_, &rc_);
  }
  ~Statement() {
    // The statement goes back whether it finished, failed or stopped between rows; Give's reset
    // ends any read still open.
    if (stmt_ != nullptr) connection_.Give(std::move(sql_), stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string_view may end before the step.
    // Binding stops at the first error, and that is the one Step reports.
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // Runs to the next row: true with a row, false when done; `status` gets
  // the error when there was one.
  bool Step(Status* status) {
    // A failed prepare or bind is reported without a step; stmt_ may then be null.
    if (rc_ != SQLITE_OK) {
      *status = Error();
      return false;
    }
    int rc = SQLITE_OK;
    {
      BlockingRegion waiting_for_the_disk;  // a write waits for fsync
      rc = sqlite3_step(stmt_);
    }
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
      // The code is latched, so any later Step on this statement fails at once.
      rc_ = rc;
      *status = Error();
    }
    return false;
  }
  // Steps until SQLITE_DONE or an error and discards the rows; it is used for writes.
  Status Run() {
    Status s;
    while (Step(&s)) {
    }
    return s;
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    // A NULL column reads as empty text. Its length comes from sqlite3_column_bytes, called after
    // sqlite3_column_text.
    return text == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(text),
                                         static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  Status Error() const { return Status::Error(std::string("state store (SQLite): ") + sqlite3_errmsg(db_)); }

  Connection& connection_;
  sqlite3* db_;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

Status Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return Status::OK();
  // sqlite3_exec's own message is preferred; freeing it with sqlite3_free is fine even when it is
  // null.
  std::string text = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return Status::Error("state store (SQLite): " + text);
}

// BEGIN IMMEDIATE takes the write lock at once, so the read and the write
// of a counter cannot interleave with another process's. Rolls back unless
// committed.
class Transaction {
 public:
  // The caller must check begun(); if BEGIN failed there is no transaction, and the destructor
  // does nothing.
  explicit Transaction(sqlite3* db) : db_(db) { begun_ = Exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // The store's early returns rely on this rollback. Statements declared after the Transaction
    // are destroyed first, so they are reset before the ROLLBACK runs.
    if (begun_.ok() && !done_) Exec(db_, "ROLLBACK");
  }
  const Status& begun() const { return begun_; }
  Status Commit() {
    done_ = true;
    Status s = Exec(db_, "COMMIT");
    // A COMMIT that fails, for example with SQLITE_BUSY, can leave the transaction open. Rolling
    // back ends it, so the next BEGIN on this connection can run.
    if (!s.ok()) Exec(db_, "ROLLBACK");
    return s;
  }

 private:
  sqlite3* db_;
  Status begun_;
  bool done_ = false;
};

class SqliteStateStore : public StateStore {
 public:
  SqliteStateStore(std::unique_ptr<Connection> db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}

  std::string Describe() const override { return "SQLite " + path_; }

  Status RevokeSession(std::string_view session_id, int64_t now, int64_t until) override {
    // Each method takes the mutex first and holds it until it returns. The connection, its
    // statement cache and its transaction state are shared by every caller.
    auto lock = Lock();
    Transaction tx(db_->get());
    if (!tx.begun().ok()) return tx.begun();
    Statement purge(*db_, "DELETE FROM revoked_sessions WHERE until <= ?1");
    if (Status s = purge.Bind(1, now).Run(); !s.ok()) return s;
    Statement insert(*db_,
                     "INSERT INTO revoked_sessions (id, until) VALUES (?1, ?2) "
                     "ON CONFLICT (id) DO UPDATE SET until = max(until, excluded.until)");
    if (Status s = insert.Bind(1, session_id).Bind(2, until).Run(); !s.ok()) return s;
    return tx.Commit();
  }

  Status IsSessionRevoked(std::string_view session_id, int64_t now, bool* revoked) override {
    auto lock = Lock();
    Statement query(*db_, "SELECT 1 FROM revoked_sessions WHERE id = ?1 AND until > ?2");
    // Any row at all means revoked. A bind or step error leaves *revoked false and returns the
    // error.
    query.Bind(1, session_id).Bind(2, now);
    Status s;
    *revoked = query.Step(&s);
    return s;
  }

  Status GetFailures(std::string_view key, std::optional<FailureRecord>* out) override {
    auto lock = Lock();
    return Read(key, out);
  }

  Status RecordFailure(std::string_view key, int64_t now, const FailurePolicy& policy, FailureRecord* out) override {
    auto lock = Lock();
    // BEGIN IMMEDIATE takes the write lock before the read. Another process's RecordFailure on the
    // same key waits, up to the busy timeout, and then reads this call's result.
    Transaction tx(db_->get());
    if (!tx.begun().ok()) return tx.begun();
    std::optional<FailureRecord> old;
    if (Status s = Read(key, &old); !s.ok()) return s;
    const FailureRecord next = NextFailure(old, now, policy);
    // Writes the whole row, whether the key is new or not, with keep_until taken from KeepUntil.
    Statement write(*db_,
                    "INSERT OR REPLACE INTO sign_in_failures "
                    "(key, failures, window_start, blocked_until, delay, keep_until) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    write.Bind(1, key).Bind(2, next.failures).Bind(3, next.window_start).Bind(4, next.blocked_until);
    write.Bind(5, next.delay).Bind(6, KeepUntil(next, policy.window));
    if (Status s = write.Run(); !s.ok()) return s;
    Statement purge(*db_, "DELETE FROM sign_in_failures WHERE keep_until <= ?1");
    // Purges the expired counters of every key. When the window is positive, this key's row
    // survives, because its window_start plus window lies after now.
    if (Status s = purge.Bind(1, now).Run(); !s.ok()) return s;
    // `out` is set only once the commit has succeeded.
    if (Status s = tx.Commit(); !s.ok()) return s;
    *out = next;
    return Status::OK();
  }

  Status ClearFailures(std::string_view key) override {
    auto lock = Lock();
    Statement remove(*db_, "DELETE FROM sign_in_failures WHERE key = ?1");
    return remove.Bind(1, key).Run();
  }

  Status LinkAccount(std::string_view key, std::string_view linked, int64_t now) override {
    auto lock = Lock();
    Transaction tx(db_->get());
    if (!tx.begun().ok()) return tx.begun();
    // A later link of the same key replaces both the link and the time, which renews its year.
    Statement write(*db_, "INSERT OR REPLACE INTO account_links (key, linked, seen) VALUES (?1, ?2, ?3)");
    if (Status s = write.Bind(1, key).Bind(2, linked).Bind(3, now).Run(); !s.ok()) return s;
    Statement purge(*db_, "DELETE FROM account_links WHERE seen < ?1");
    if (Status s = purge.Bind(1, now - kAccountLinkKeep).Run(); !s.ok()) return s;
    return tx.Commit();
  }

  Status GetAccountLink(std::string_view key, std::optional<std::string>* out) override {
    auto lock = Lock();
    Statement query(*db_, "SELECT linked FROM account_links WHERE key = ?1");
    query.Bind(1, key);
    Status s;
    if (query.Step(&s)) {
      *out = query.Text(0);
    } else {
      *out = std::nullopt;
    }
    return s;
  }

  Status Purge(int64_t now) override {
    auto lock = Lock();
    Transaction tx(db_->get());
    if (!tx.begun().ok()) return tx.begun();
    Statement sessions(*db_, "DELETE FROM revoked_sessions WHERE until <= ?1");
    if (Status s = sessions.Bind(1, now).Run(); !s.ok()) return s;
    Statement failures(*db_, "DELETE FROM sign_in_failures WHERE keep_until <= ?1");
    if (Status s = failures.Bind(1, now).Run(); !s.ok()) return s;
    Statement links(*db_, "DELETE FROM account_links WHERE seen < ?1");
    if (Status s = links.Bind(1, now - kAccountLinkKeep).Run(); !s.ok()) return s;
    return tx.Commit();
  }

  Status RecordChange(const ChangeRecord& record, int64_t purge_before, int64_t* id) override {
    auto lock = Lock();
    Transaction tx(db_->get());
    if (!tx.begun().ok()) return tx.begun();
    // Because the purge runs before the insert, a call never deletes its own new record.
    Statement purge(*db_, "DELETE FROM change_history WHERE at < ?1");
    if (Status s = purge.Bind(1, purge_before).Run(); !s.ok()) return s;
    Statement insert(*db_,
                     "INSERT INTO change_history (at, uid, address, kind, list, detail) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.Bind(1, record.at).Bind(2, record.uid).Bind(3, record.address).Bind(4, record.kind);
    insert.Bind(5, record.list).Bind(6, record.detail);
    if (Status s = insert.Run(); !s.ok()) return s;
    // Read before COMMIT while the mutex is held, so no other insert on this connection can change
    // it; AUTOINCREMENT makes it larger than any id given before.
    const int64_t new_id = sqlite3_last_insert_rowid(db_->get());
    if (Status s = tx.Commit(); !s.ok()) return s;
    if (id != nullptr) *id = new_id;
    return Status::OK();
  }

  Status ListChanges(const ChangeFilter& filter, int64_t offset, int64_t limit,
                     std::vector<ChangeRecord>* out) override {
    auto lock = Lock();
    // An empty filter text turns its test off, and after_id 0 admits every record because
    // AUTOINCREMENT ids start at 1. The text is the same on every call, so the statement cache
    // reuses it.
    const std::string sql = std::string("SELECT ") + kChangeColumns +
                            " FROM change_history WHERE (?1 = '' OR kind = ?1) AND (?2 = '' OR list = ?2) "
                            "AND (?3 = '' OR uid = ?3) AND id > ?4 ORDER BY id DESC LIMIT ?5 OFFSET ?6";
    Statement query(*db_, sql);
    query.Bind(1, filter.kind).Bind(2, filter.list).Bind(3, filter.uid).Bind(4, filter.after_id);
    query.Bind(5, limit).Bind(6, offset);
    // Cleared before stepping, so after a step error `out` holds the rows read up to that point.
    out->clear();
    Status s;
    while (query.Step(&s)) out->push_back(Change(query));
    return s;
  }

  Status GetChange(int64_t id, std::optional<ChangeRecord>* out) override {
    auto lock = Lock();
    const std::string sql = std::string("SELECT ") + kChangeColumns + " FROM change_history WHERE id = ?1";
    Statement query(*db_, sql);
    query.Bind(1, id);
    Status s;
    if (query.Step(&s)) {
      *out = Change(query);
    } else {
      *out = std::nullopt;
    }
    return s;
  }

 private:
  // The store's mutex. Another request may hold it through a write that
  // waits for the disk, so waiting for it is a wait like any other.
  std::unique_lock<std::mutex> Lock() {
    // An uncontended lock is taken at once; only a real wait runs inside a BlockingRegion.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    BlockingRegion waiting_for_the_store;
    lock.lock();
    return lock;
  }

  // Holds mutex_.
  Status Read(std::string_view key, std::optional<FailureRecord>* out) {
    Statement query(*db_,
                    "SELECT failures, window_start, blocked_until, delay FROM sign_in_failures WHERE key = ?1");
    query.Bind(1, key);
    Status s;
    if (query.Step(&s)) {
      *out = FailureRecord{query.Int(0), query.Int(1), query.Int(2), query.Int(3)};
    } else {
      *out = std::nullopt;
    }
    return s;
  }

  // The row `query` stands on, selected as kChangeColumns.
  static ChangeRecord Change(const Statement& query) {
    return ChangeRecord{query.Int(0),  query.Int(1),  query.Text(2), query.Text(3),
                        query.Text(4), query.Text(5), query.Text(6)};
  }

  std::mutex mutex_;
  std::unique_ptr<Connection> db_;
  std::string path_;
};

// The store holds who signed in from where and what they changed: its
// files are the owner's alone. SQLite gives its -wal and -shm files the
// main file's mode, so the main file is made 0600 before SQLite opens it;
// an existing file that others may read is narrowed, and said so.
Status KeepFilesPrivate(const std::string& path) {
  // Empty, ":memory:" and "file:" names are left to SQLite; only a plain path is checked and
  // created.
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return Status::OK();
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    struct stat st {};
    // Skips a missing file, a file that is not regular, and a file with no group or other bits.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) continue;
    // Keeps only the owner's bits, so 0644 becomes 0600 and 0775 becomes 0700.
    if (::chmod(file.c_str(), st.st_mode & 0700) != 0) {
      return Status::Error("state store (SQLite): cannot narrow the mode of " + file + ": " + std::strerror(errno));
    }
    log::Warn("state store: %s was mode %04o, readable by others; narrowed to %04o", file, st.st_mode & 07777,
              st.st_mode & 0700);
  }
  // When the main file is missing, it is created empty with mode 0600 before SQLite opens it.
  // O_EXCL makes an existing name fail with EEXIST, which is accepted.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return Status::Error("state store (SQLite): cannot create " + path + ": " + std::strerror(errno));
  }
  return Status::OK();
}

}  // namespace

Status OpenSqliteStateStore(const std::string& path, std::unique_ptr<StateStore>* out) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has no parent. Otherwise missing directories are made, and existing ones are
  // accepted.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Status::Error("state store (SQLite): cannot make " + parent.string() + ": " + ec.message());
  }
  if (Status s = KeepFilesPrivate(path); !s.ok()) return s;
  sqlite3* raw = nullptr;
  // SQLITE_OPEN_NOMUTEX: the store's own mutex serialises every use of the connection.
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // Wrapped before the check, so a handle returned with an error is still closed.
  auto db = std::make_unique<Connection>(raw);
  if (rc != SQLITE_OK) {
    return Status::Error("state store (SQLite): cannot open " + path + ": " +
                         (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_busy_timeout(db->get(), kBusyTimeoutMs);
  // WAL lets readers in other processes go on during a write, and the mode is stored in the file.
  if (Status s = Exec(db->get(), "PRAGMA journal_mode = WAL"); !s.ok()) return s;
  if (Status s = Exec(db->get(), "PRAGMA synchronous = NORMAL"); !s.ok()) return s;
  {
    // The schema is created in one IMMEDIATE transaction, so two processes opening at the same
    // time do not interleave.
    Transaction tx(db->get());
    if (!tx.begun().ok()) return tx.begun();
    for (const char* statement : kSchema) {
      if (Status s = Exec(db->get(), statement); !s.ok()) return s;
    }
    if (Status s = tx.Commit(); !s.ok()) return s;
  }
  *out = std::make_unique<SqliteStateStore>(std::move(db), path);
  return Status::OK();
}

}  // namespace platform
