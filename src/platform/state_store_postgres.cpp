// The state store in PostgreSQL, for several hosts that share sessions. A
// call takes an idle connection from a small pool or opens a new one; a
// connection that broke is dropped, and a call that found its pooled
// connection dead is tried once more on a fresh one (a restarted server).
#include <libpq-fe.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/state_store.h"
#include "platform/worker_pool.h"

namespace platform {

namespace {

// At most this many connections stay open while idle. A healthy connection that comes back while
// the pool is full is closed, so a burst may open more connections than this, but no more than
// eight outlive it.
constexpr size_t kMaxIdle = 8;
// Given to libpq as connect_timeout, in seconds as text, so a server that never answers fails
// Connect instead of holding a request.
constexpr const char* kConnectTimeoutSeconds = "5";
// Serialises the schema's creation between hosts starting at once.
constexpr const char* kSchemaLockKey = "727361";

// Run in order in one transaction under the advisory lock at open. Every entry is IF NOT EXISTS,
// so reopening an existing database changes nothing. The indexes serve the purges (until,
// keep_until, seen, at) and the history filters.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS revoked_sessions ("
    "  id TEXT PRIMARY KEY,"
    "  until BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS revoked_sessions_until ON revoked_sessions (until)",
    "CREATE TABLE IF NOT EXISTS sign_in_failures ("
    "  key TEXT PRIMARY KEY,"
    "  failures BIGINT NOT NULL,"
    "  window_start BIGINT NOT NULL,"
    "  blocked_until BIGINT NOT NULL,"
    "  delay BIGINT NOT NULL,"
    "  keep_until BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sign_in_failures_keep_until ON sign_in_failures (keep_until)",
    "CREATE TABLE IF NOT EXISTS account_links ("
    "  key TEXT PRIMARY KEY,"
    "  linked TEXT NOT NULL,"
    "  seen BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS account_links_seen ON account_links (seen)",
    // A sequence never gives an id twice, so an old link to a record can
    // never lead to another one.
    "CREATE TABLE IF NOT EXISTS change_history ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  at BIGINT NOT NULL,"
    "  uid TEXT NOT NULL,"
    "  address TEXT NOT NULL,"
    "  kind TEXT NOT NULL,"
    "  list TEXT NOT NULL,"
    "  detail TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS change_history_at ON change_history (at)",
    "CREATE INDEX IF NOT EXISTS change_history_list ON change_history (list, id)",
    "CREATE INDEX IF NOT EXISTS change_history_uid ON change_history (uid, kind, id)",
};

// The column order that ChangeAt reads by position.
constexpr const char* kChangeColumns = "id, at, uid, address, kind, list, detail";

struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;

struct ResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

// Turns a libpq message into one log line: trailing newlines and spaces are dropped and inner
// newlines become spaces.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& ch : text) {
    if (ch == '\n') ch = ' ';
  }
  return text;
}

Status ConnError(PGconn* c) { return Status::Error("state store (PostgreSQL): " + OneLine(PQerrorMessage(c))); }

// Runs `sql` with text parameters; `rows` (when given) receives the result.
Status Exec(PGconn* c, const char* sql, const std::vector<std::string>& params = {}, Result* rows = nullptr) {
  std::vector<const char*> values;
  for (const auto& p : params) values.push_back(p.c_str());
  BlockingRegion waiting_for_the_server;
  // Parameter types are left null, so the server infers them and every value travels as text; that
  // is why the SQL casts to bigint where the text alone fixes no type. The final 0 asks for text
  // results, which IntAt and TextAt parse.
  Result r(PQexecParams(c, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0));
  // A null result means libpq could not build one at all, so only the connection's own message
  // describes the failure.
  if (!r) return ConnError(c);
  ExecStatusType status = PQresultStatus(r.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return Status::Error("state store (PostgreSQL): " + OneLine(PQresultErrorMessage(r.get())));
  }
  // The result is handed over only on success; on an error it is freed here and `rows` keeps what
  // it held.
  if (rows) *rows = std::move(r);
  return Status::OK();
}

// std::stoll throws on text that is not a number; it is used only on NOT NULL integer columns and
// on RETURNING id.
int64_t IntAt(const Result& r, int row, int column) { return std::stoll(PQgetvalue(r.get(), row, column)); }
std::string TextAt(const Result& r, int row, int column) {
  return std::string(PQgetvalue(r.get(), row, column), static_cast<size_t>(PQgetlength(r.get(), row, column)));
}

// Row `row` of `r`, selected as kChangeColumns.
ChangeRecord ChangeAt(const Result& r, int row) {
  return ChangeRecord{IntAt(r, row, 0),    IntAt(r, row, 1),    TextAt(r, row, 2), TextAt(r, row, 3),
                      TextAt(r, row, 4), TextAt(r, row, 5), TextAt(r, row, 6)};
}

Status Connect(const std::string& url, Conn* out) {
  // With expand_dbname set to 1, the dbname entry may hold a whole URL or connection string, which
  // then supplies the host, port, user and the rest.
  const char* keys[] = {"connect_timeout", "dbname", nullptr};
  const char* values[] = {kConnectTimeoutSeconds, url.c_str(), nullptr};
  BlockingRegion waiting_for_the_server;
  Conn c(PQconnectdbParams(keys, values, 1));
  if (!c) return Status::Error("state store (PostgreSQL): out of memory");
  if (PQstatus(c.get()) != CONNECTION_OK) return ConnError(c.get());
  // Notices ("relation ... already exists, skipping") are no errors and
  // would go to standard error.
  PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
  *out = std::move(c);
  return Status::OK();
}

// Runs `work` inside BEGIN/COMMIT; rolls back when it fails.
template <typename Work>
Status InTransaction(PGconn* c, Work&& work) {
  if (Status s = Exec(c, "BEGIN"); !s.ok()) return s;
  Status s = work();
  if (s.ok()) s = Exec(c, "COMMIT");
  // Rolls back after a failed step or a failed COMMIT, but only while the connection is up. The
  // ROLLBACK's own result is dropped, because WithConnection discards any connection not left
  // idle.
  if (!s.ok() && PQstatus(c) == CONNECTION_OK) Exec(c, "ROLLBACK");
  return s;
}

class PostgresStateStore : public StateStore {
 public:
  // The connection that created the schema becomes the first idle one.
  PostgresStateStore(std::string url, std::string where, Conn first) : url_(std::move(url)), where_(std::move(where)) {
    idle_.push_back(std::move(first));
  }

  // where_ is built from what libpq reports as user, host, port and database, never from url_, so
  // a password in the URL stays out of the log.
  std::string Describe() const override { return "PostgreSQL " + where_; }

  Status RevokeSession(std::string_view session_id, int64_t now, int64_t until) override {
    return WithConnection([&](PGconn* c) {
      return InTransaction(c, [&] {
        if (Status s = Exec(c, "DELETE FROM revoked_sessions WHERE until <= $1", {std::to_string(now)}); !s.ok()) {
          return s;
        }
        return Exec(c,
                    "INSERT INTO revoked_sessions (id, until) VALUES ($1, $2) "
                    "ON CONFLICT (id) DO UPDATE SET until = GREATEST(revoked_sessions.until, EXCLUDED.until)",
                    {std::string(session_id), std::to_string(until)});
      });
    });
  }

  Status IsSessionRevoked(std::string_view session_id, int64_t now, bool* revoked) override {
    return WithConnection([&](PGconn* c) {
      Result r;
      // A row that has run out but is not yet purged counts as not revoked: with until 1000, a
      // check at now 1000 answers false.
      Status s = Exec(c, "SELECT 1 FROM revoked_sessions WHERE id = $1 AND until > $2",
                      {std::string(session_id), std::to_string(now)}, &r);
      if (s.ok()) *revoked = PQntuples(r.get()) > 0;
      return s;
    });
  }

  Status GetFailures(std::string_view key, std::optional<FailureRecord>* out) override {
    return WithConnection([&](PGconn* c) { return Read(c, key, false, out); });
  }

  Status RecordFailure(std::string_view key, int64_t now, const FailurePolicy& policy, FailureRecord* out) override {
    return WithConnection([&](PGconn* c) {
      FailureRecord next;
      Status s = InTransaction(c, [&] {
        // The row exists before it is locked, so two hosts counting the same
        // new key wait for each other instead of both inserting.
        if (Status s = Exec(c,
                            "INSERT INTO sign_in_failures (key, failures, window_start, blocked_until, delay, keep_until) "
                            "VALUES ($1, 0, $2, 0, 0, 0) ON CONFLICT (key) DO NOTHING",
                            {std::string(key), std::to_string(now)});
            !s.ok()) {
          return s;
        }
        std::optional<FailureRecord> old;
        // FOR UPDATE holds the row until COMMIT, so a concurrent RecordFailure on the same key
        // waits here and then reads this call's result.
        if (Status s = Read(c, key, true, &old); !s.ok()) return s;
        // A row just made above counts as new.
        if (old && old->failures == 0 && old->blocked_until == 0 && old->delay == 0) old.reset();
        // NextFailure always stores at least one failure, so the all-zero test above can never
        // mistake a real counter for the placeholder.
        next = NextFailure(old, now, policy);
        // keep_until is stored beside the counter, so the purges can delete by index without
        // knowing the policy's window.
        if (Status s = Exec(c,
                            "UPDATE sign_in_failures SET failures = $2, window_start = $3, blocked_until = $4, "
                            "delay = $5, keep_until = $6 WHERE key = $1",
                            {std::string(key), std::to_string(next.failures), std::to_string(next.window_start),
                             std::to_string(next.blocked_until), std::to_string(next.delay),
                             std::to_string(KeepUntil(next, policy.window))});
            !s.ok()) {
          return s;
        }
        // Purges the expired counters of every key. When the window is positive, this key's row
        // survives, because its window_start plus window lies after now.
        return Exec(c, "DELETE FROM sign_in_failures WHERE keep_until <= $1", {std::to_string(now)});
      });
      // The caller sees the new counter only once it has been committed.
      if (s.ok()) *out = next;
      return s;
    });
  }

  Status ClearFailures(std::string_view key) override {
    return WithConnection(
        [&](PGconn* c) { return Exec(c, "DELETE FROM sign_in_failures WHERE key = $1", {std::string(key)}); });
  }

  Status LinkAccount(std::string_view key, std::string_view linked, int64_t now) override {
    return WithConnection([&](PGconn* c) {
      return InTransaction(c, [&] {
        if (Status s = Exec(c,
                            "INSERT INTO account_links (key, linked, seen) VALUES ($1, $2, $3) "
                            "ON CONFLICT (key) DO UPDATE SET linked = excluded.linked, seen = excluded.seen",
                            {std::string(key), std::string(linked), std::to_string(now)});
            !s.ok()) {
          return s;
        }
        // Keeps the links seen within kAccountLinkKeep seconds; a link seen exactly
        // kAccountLinkKeep seconds ago stays until the next purge.
        return Exec(c, "DELETE FROM account_links WHERE seen < $1", {std::to_string(now - kAccountLinkKeep)});
      });
    });
  }

  Status GetAccountLink(std::string_view key, std::optional<std::string>* out) override {
    return WithConnection([&](PGconn* c) {
      Result r;
      // A link past its keep that has not been purged yet is still returned.
      Status s = Exec(c, "SELECT linked FROM account_links WHERE key = $1", {std::string(key)}, &r);
      if (!s.ok()) return s;
      if (PQntuples(r.get()) > 0) {
        *out = std::string(PQgetvalue(r.get(), 0, 0), static_cast<size_t>(PQgetlength(r.get(), 0, 0)));
      } else {
        *out = std::nullopt;
      }
      return s;
    });
  }

  Status Purge(int64_t now) override {
    return WithConnection([&](PGconn* c) {
      return InTransaction(c, [&] {
        if (Status s = Exec(c, "DELETE FROM revoked_sessions WHERE until <= $1", {std::to_string(now)}); !s.ok()) {
          return s;
        }
        if (Status s = Exec(c, "DELETE FROM account_links WHERE seen < $1", {std::to_string(now - kAccountLinkKeep)});
            !s.ok()) {
          return s;
        }
        return Exec(c, "DELETE FROM sign_in_failures WHERE keep_until <= $1", {std::to_string(now)});
      });
    });
  }

  Status RecordChange(const ChangeRecord& record, int64_t purge_before, int64_t* id) override {
    return WithConnection([&](PGconn* c) {
      Result r;
      Status s = InTransaction(c, [&] {
        // Because the purge runs before the insert, a call never deletes its own new record,
        // whatever its `at`.
        if (Status s = Exec(c, "DELETE FROM change_history WHERE at < $1", {std::to_string(purge_before)}); !s.ok()) {
          return s;
        }
        return Exec(c,
                    "INSERT INTO change_history (at, uid, address, kind, list, detail) "
                    "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                    {std::to_string(record.at), record.uid, record.address, record.kind, record.list, record.detail},
                    &r);
      });
      // `r` is read only when both the INSERT and the COMMIT succeeded.
      if (s.ok() && id != nullptr) *id = IntAt(r, 0, 0);
      return s;
    });
  }

  Status ListChanges(const ChangeFilter& filter, int64_t offset, int64_t limit,
                     std::vector<ChangeRecord>* out) override {
    return WithConnection([&](PGconn* c) {
      // An empty filter text turns its test off, and after_id 0 admits every record because
      // BIGSERIAL ids start at 1. For example, limit 20 with offset 40 gives the third page of
      // twenty, newest first.
      const std::string sql = std::string("SELECT ") + kChangeColumns +
                              " FROM change_history WHERE ($1 = '' OR kind = $1) AND ($2 = '' OR list = $2) "
                              "AND ($3 = '' OR uid = $3) AND id > $4::bigint ORDER BY id DESC "
                              "LIMIT $5::bigint OFFSET $6::bigint";
      Result r;
      Status s = Exec(c, sql.c_str(),
                      {filter.kind, filter.list, filter.uid, std::to_string(filter.after_id), std::to_string(limit),
                       std::to_string(offset)},
                      &r);
      if (!s.ok()) return s;
      // `out` is cleared only after the query has succeeded.
      out->clear();
      for (int row = 0; row < PQntuples(r.get()); ++row) out->push_back(ChangeAt(r, row));
      return Status::OK();
    });
  }

  Status GetChange(int64_t id, std::optional<ChangeRecord>* out) override {
    return WithConnection([&](PGconn* c) {
      const std::string sql = std::string("SELECT ") + kChangeColumns + " FROM change_history WHERE id = $1::bigint";
      Result r;
      Status s = Exec(c, sql.c_str(), {std::to_string(id)}, &r);
      if (!s.ok()) return s;
      if (PQntuples(r.get()) == 0) {
        *out = std::nullopt;
      } else {
        *out = ChangeAt(r, 0);
      }
      return Status::OK();
    });
  }

 private:
  // Only RecordFailure passes for_update, and it does so inside its transaction.
  static Status Read(PGconn* c, std::string_view key, bool for_update, std::optional<FailureRecord>* out) {
    Result r;
    Status s = Exec(c,
                    for_update ? "SELECT failures, window_start, blocked_until, delay FROM sign_in_failures "
                                 "WHERE key = $1 FOR UPDATE"
                               : "SELECT failures, window_start, blocked_until, delay FROM sign_in_failures "
                                 "WHERE key = $1",
                    {std::string(key)}, &r);
    if (!s.ok()) return s;
    if (PQntuples(r.get()) == 0) {
      *out = std::nullopt;
    } else {
      *out = FailureRecord{IntAt(r, 0, 0), IntAt(r, 0, 1), IntAt(r, 0, 2), IntAt(r, 0, 3)};
    }
    return Status::OK();
  }

  template <typename Work>
  Status WithConnection(Work&& work) {
    // At most two passes; the second only retries a pooled connection that had died.
    for (int attempt = 0;; ++attempt) {
      bool pooled = false;
      Conn c;
      {
        // The mutex guards only the idle list. Connecting and the work itself run outside it, so
        // calls on different connections run at the same time.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
          c = std::move(idle_.back());
          idle_.pop_back();
          pooled = true;
        }
      }
      if (!c) {
        if (Status s = Connect(url_, &c); !s.ok()) return s;
      }
      Status s = work(c.get());
      // A connection goes back to the pool only when it is up and outside any transaction. Any
      // other connection is closed when `c` leaves scope.
      const bool healthy = PQstatus(c.get()) == CONNECTION_OK && PQtransactionStatus(c.get()) == PQTRANS_IDLE;
      if (healthy) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(c));
      }
      // A pooled connection that died while idle: once more on a new one.
      if (!s.ok() && pooled && !healthy && attempt == 0) continue;
      return s;
    }
  }

  const std::string url_;
  const std::string where_;
  std::mutex mutex_;
  // Idle connections, taken last in, first out.
  std::vector<Conn> idle_;
};

}  // namespace

Status OpenPostgresStateStore(const std::string& url, std::unique_ptr<StateStore>* out) {
  Conn c;
  if (Status s = Connect(url, &c); !s.ok()) return s;
  Status s = InTransaction(c.get(), [&] {
    // The transaction-scoped advisory lock makes hosts that start together create the schema one
    // after another, and it is released at COMMIT or ROLLBACK. Every host uses the same key.
    if (Status s = Exec(c.get(), "SELECT pg_advisory_xact_lock($1)", {kSchemaLockKey}); !s.ok()) return s;
    for (const char* statement : kSchema) {
      if (Status s = Exec(c.get(), statement); !s.ok()) return s;
    }
    return Status::OK();
  });
  if (!s.ok()) return s;
  // libpq may return null for an unknown field; it becomes empty text.
  auto text = [](const char* p) { return std::string(p != nullptr ? p : ""); };
  std::string where = text(PQuser(c.get())) + "@" + text(PQhost(c.get())) + ":" + text(PQport(c.get())) + "/" +
                      text(PQdb(c.get()));
  *out = std::make_unique<PostgresStateStore>(url, std::move(where), std::move(c));
  return Status::OK();
}

}  // namespace platform
