#pragma once
// Shared pieces of the local backend commands: the data directory, the
// SQLite database kept in it, and how a command reports a failure.
//
// Every command opens the one database "$MAILWEB_DATA/mailweb.db" (default
// data directory ./var), in WAL mode with a busy timeout, so that commands
// run at the same time wait for each other instead of failing. A command that
// changes data does it inside one IMMEDIATE transaction (Transaction), so a
// change is all or nothing.
//
//   backend::Database db = backend::Database::OpenOrDie();
//   backend::Transaction tx(db);
//   backend::Statement s(db, "SELECT uid FROM accounts WHERE name = ?1");
//   s.Bind(1, name);
//   while (s.Step()) use(s.Text(0));
//   tx.Commit();

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace backend {

// $MAILWEB_DATA, or "./var"; made (with parents, readable by the owner
// only) when missing.
std::string DataDirectory();

// Prints `reason` as one line on standard error and exits with status 1,
// or the status SetDieStatus gave.
[[noreturn]] void Die(std::string_view reason);

// Makes every later Die of this command exit with `status`. For commands
// whose exit status 1 is an answer (user-db: not found; user-vacant-name:
// taken), which fail with 2 ("could not ask"). Called first thing in main;
// a command is one thread.
void SetDieStatus(int status);

class Database {
 public:
  // Opens (creating when needed) the database of the data directory; dies
  // with the reason when it cannot.
  static Database OpenOrDie();
  // Opens the database of the data directory for reading only (no journal
  // mode change, no lock beyond a reader's); nullopt when there is no
  // database file yet. Dies with the reason on any other failure.
  static std::optional<Database> OpenReadOnlyOrDie();
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&&) = delete;
  Database(const Database&) = delete;

  sqlite3* get() const { return db_; }
  // Runs statements without results (schema); dies on failure.
  void ExecOrDie(const char* sql) const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// A BEGIN IMMEDIATE transaction, rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(const Database& db);
  ~Transaction();
  void Commit();

 private:
  const Database& db_;
  bool open_ = true;
};

// One prepared statement; every failure dies with SQLite's message.
class Statement {
 public:
  Statement(const Database& db, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::string_view text);
  Statement& Bind(int index, int64_t value);
  // Moves to the next row; false when there is none (the statement is done).
  bool Step();
  // Runs a statement that yields no rows.
  void Run();
  std::string Text(int column) const;
  // The text of `column` without a copy; valid until the next Step or Reset.
  std::string_view TextView(int column) const;
  int64_t Int(int column) const;
  // Makes the statement ready to run again with new bindings.
  void Reset();

 private:
  const Database& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace backend
