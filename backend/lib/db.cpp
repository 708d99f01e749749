#include "lib/db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace backend {

namespace {

// The exit status of Die; set once at the start of a command's main.
int die_status = 1;

}  // namespace

void SetDieStatus(int status) { die_status = status; }

std::string DataDirectory() {
  const char* env = std::getenv("MAILWEB_DATA");
  std::string dir = env != nullptr && env[0] != '\0' ? env : "./var";
  // mkdir -p by hand: std::filesystem would link the C++ library's streams
  // and locales into every command, and their relocations cost each run.
  bool made = false;
  for (size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
    const std::string part = dir.substr(0, end);
    if (::mkdir(part.c_str(), 0777) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      Die("cannot make the data directory " + dir + ": " + std::strerror(errno));
    }
    if (end == std::string::npos) break;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) Die("cannot make the data directory " + dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) Die("cannot make the data directory " + dir + ": " + std::strerror(ENOTDIR));
  if (made && ::chmod(dir.c_str(), 0700) != 0) Die("cannot make the data directory " + dir + ": " + std::strerror(errno));
  return dir;
}

void Die(std::string_view reason) {
  std::string line(reason);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // stdio, not iostream: the streams' start-up would cost every command run
  // a tenth of a millisecond for this one line.
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::exit(die_status);
}

namespace {

// A command runs one thread for a few milliseconds and opens one database:
// SQLite's defaults are made for long-lived, threaded programs, and what
// they set up at start (a bulk page cache written through before the first
// query, mutexes, allocation counters) only cost a short command page
// faults. Must run before SQLite starts, that is before the first open.
void SetUpSqliteOnce() {
  static const bool done = [] {
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    return true;
  }();
  (void)done;
}

}  // namespace

Database Database::OpenOrDie() {
  SetUpSqliteOnce();
  // The database holds password hashes and everyone's lists: whatever this
  // command creates (the database, its journal files) is the owner's alone.
  ::umask(077);
  std::string path = DataDirectory() + "/mailweb.db";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string reason = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    Die(reason);
  }
  Database database(db);
  sqlite3_busy_timeout(db, 30000);
  database.ExecOrDie("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
  return database;
}

std::optional<Database> Database::OpenReadOnlyOrDie() {
  SetUpSqliteOnce();
  std::string path = DataDirectory() + "/mailweb.db";
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  ::umask(077);  // the -shm and -wal files a reader may have to make
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    std::string reason = "cannot open " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    Die(reason);
  }
  Database database(db);
  sqlite3_busy_timeout(db, 30000);
  return database;
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close(db_);
}

Database::Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

void Database::ExecOrDie(const char* sql) const {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string reason = std::string("database error: ") + (error ? error : sqlite3_errmsg(db_));
    sqlite3_free(error);
    Die(reason);
  }
}

Transaction::Transaction(const Database& db) : db_(db) { db_.ExecOrDie("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  db_.ExecOrDie("COMMIT");
  open_ = false;
}

Statement::Statement(const Database& db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt_, nullptr) != SQLITE_OK) {
    Die(std::string("database error: ") + sqlite3_errmsg(db.get()));
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, std::string_view text) {
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK) {
    Die(std::string("database error: ") + sqlite3_errmsg(db_.get()));
  }
  return *this;
}

Statement& Statement::Bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    Die(std::string("database error: ") + sqlite3_errmsg(db_.get()));
  }
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Die(std::string("database error: ") + sqlite3_errmsg(db_.get()));
}

void Statement::Run() {
  while (Step()) {
  }
}

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n)) : std::string();
}

std::string_view Statement::TextView(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(n)) : std::string_view();
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

}  // namespace backend
