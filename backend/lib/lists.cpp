/*
 * Sets up and serves the list tables. OpenListDatabase creates the whole schema in one transaction
 * when its last object is missing. OpenListDatabaseForReading prefers a read-only connection and
 * falls back to OpenListDatabase only when the file or tables are absent. The Check helpers end
 * the command through Die with a one-line reason instead of returning. AddressesOrDie combines
 * SplitCommas, CheckAddressOrDie and Lower to turn one comma-separated argument into checked,
 * de-duplicated addresses, which ReplaceAddresses writes in order.
 */
#include "lib/lists.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace backend {

namespace {

// The `position` columns keep owners and posters in the order given. `list_archives` refers to a
// list by name rather than by id, with no foreign key, so its rows are not cascaded away with the
// list.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS lists (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  display TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  post_size_limit INTEGER NOT NULL DEFAULT 10,
  post_from TEXT NOT NULL DEFAULT 'any',
  reply_to TEXT NOT NULL DEFAULT 'none',
  created_by TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS list_owners (
  list_id INTEGER NOT NULL REFERENCES lists(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  email TEXT NOT NULL COLLATE NOCASE,
  PRIMARY KEY (list_id, email)
);
CREATE TABLE IF NOT EXISTS list_posters (
  list_id INTEGER NOT NULL REFERENCES lists(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  email TEXT NOT NULL COLLATE NOCASE,
  PRIMARY KEY (list_id, email)
);
CREATE TABLE IF NOT EXISTS list_members (
  id INTEGER PRIMARY KEY,
  list_id INTEGER NOT NULL REFERENCES lists(id) ON DELETE CASCADE,
  email TEXT NOT NULL COLLATE NOCASE,
  name TEXT NOT NULL DEFAULT '',
  UNIQUE (list_id, email)
);
CREATE TABLE IF NOT EXISTS list_archives (
  id INTEGER PRIMARY KEY,
  list_name TEXT NOT NULL COLLATE NOCASE,
  received_at TEXT NOT NULL,
  message TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS list_archives_by_list ON list_archives (list_name);
CREATE INDEX IF NOT EXISTS list_members_in_order ON list_members (list_id, id);
)sql";

// The schema's last object: when it exists, so does everything before it.
// A new table or index goes at the end of kSchema and becomes this name, so
// that an older database is brought up to date on its next use.
constexpr const char* kSchemaDone =
    "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'list_members_in_order'";

bool HasSchema(const Database& db) {
  Statement s(db, kSchemaDone);
  return s.Step();
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

Database OpenListDatabase() {
  Database db = Database::OpenOrDie();
  if (!HasSchema(db)) {
    // The schema is written in one transaction, so a database never holds part of it. IF NOT
    // EXISTS makes a second command that races here harmless.
    Transaction tx(db);
    db.ExecOrDie(kSchema);
    tx.Commit();
  }
  return db;
}

Database OpenListDatabaseForReading() {
  // std::move is needed because Database can only be moved. A missing file or missing tables fall
  // through to the writable open, which creates them.
  if (std::optional<Database> db = Database::OpenReadOnlyOrDie(); db && HasSchema(*db)) return std::move(*db);
  return OpenListDatabase();
}

// A plain BEGIN is deferred: the read lock is taken at the first read, and later reads see the
// same snapshot.
ReadTransaction::ReadTransaction(const Database& db) : db_(db) { db_.ExecOrDie("BEGIN"); }

// COMMIT only ends the read snapshot here. Its result is ignored, because nothing was written.
ReadTransaction::~ReadTransaction() { sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr); }

std::string ListDomain() {
  const char* env = std::getenv("MAILWEB_LIST_DOMAIN");
  // An empty variable counts as unset.
  return env != nullptr && env[0] != '\0' ? env : "example.ac.jp";
}

std::optional<int64_t> FindList(const Database& db, std::string_view name) {
  // The column's NOCASE collation applies to `=`, so "Staff" finds "staff".
  Statement s(db, "SELECT id FROM lists WHERE name = ?1");
  s.Bind(1, name);
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

void CheckListNameOrDie(std::string_view name) {
  if (name.empty()) Die("invalid list name: empty");
  for (unsigned char c : name) {
    // Bytes above 0x7f are allowed.
    if (c == '/' || c == ' ' || IsControl(c)) Die("invalid list name: " + Quoted(name));
  }
}

void CheckAddressOrDie(std::string_view address, std::string_view what) {
  // Only the presence of an "@" somewhere is required, so "@" alone passes.
  bool bad = address.empty() || address.find('@') == std::string_view::npos;
  for (unsigned char c : address) bad = bad || c == ' ' || c == ',' || IsControl(c);
  if (bad) Die("invalid " + std::string(what) + " address: " + Quoted(address));
}

void CheckTextOrDie(std::string_view text, std::string_view what) {
  for (unsigned char c : text) {
    if (IsControl(c)) Die(std::string(what) + " must not hold tabs, line breaks or other control characters");
  }
}

std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  // "a,,b" gives {"a", "", "b"} and "a," gives {"a", ""}; AddressesOrDie then rejects the empty
  // pieces.
  for (size_t pos; (pos = text.find(',', start)) != std::string_view::npos; start = pos + 1) {
    pieces.emplace_back(text.substr(start, pos - start));
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

std::vector<std::string> AddressesOrDie(std::string_view value, std::string_view what) {
  std::vector<std::string> addresses;
  std::set<std::string> seen;
  for (std::string& a : SplitCommas(value)) {
    CheckAddressOrDie(a, what);
    // The set holds lower-cased forms, and insert(...).second is false for one already seen.
    // "A@x,a@x" therefore keeps only "A@x".
    if (seen.insert(Lower(a)).second) addresses.push_back(std::move(a));
  }
  return addresses;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change; bytes outside ASCII are kept unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void ReplaceAddresses(const Database& db, const char* table, int64_t list_id,
                      const std::vector<std::string>& addresses) {
  // A table name cannot be bound as a parameter, so it is joined into the SQL text. All old rows
  // are deleted before the new ones are inserted, and the caller's transaction makes the swap
  // whole.
  const std::string remove = std::string("DELETE FROM ") + table + " WHERE list_id = ?1";
  Statement(db, remove.c_str()).Bind(1, list_id).Run();
  const std::string insert = std::string("INSERT INTO ") + table + " (list_id, position, email) VALUES (?1, ?2, ?3)";
  Statement s(db, insert.c_str());
  for (size_t i = 0; i < addresses.size(); ++i) {
    // Reset lets the one prepared insert run again for each address.
    s.Reset();
    s.Bind(1, list_id).Bind(2, static_cast<int64_t>(i)).Bind(3, addresses[i]).Run();
  }
}

std::string ReadStandardInput() {
  std::string input;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      input.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return input;
    } else if (errno != EINTR) {
      Die("cannot read standard input");
    }
  }
}

void WriteOrDie(std::string_view text) {
  // Flushing after each write makes an output error show up here, while Die can still report it.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    Die("cannot write standard output");
  }
}

}  // namespace backend
