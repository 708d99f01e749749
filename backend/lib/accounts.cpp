/*
 * Keeps the account directory in two SQLite tables: `accounts` holds each name, uid and argon2id
 * password hash, and `account_addresses` holds every address with a flag marking the account's one
 * primary. Lookups read the account row first, then WithAddresses fetches its addresses with a
 * second query. Changes hash any password before taking an immediate Transaction, then check
 * uniqueness and write inside it. Returning before Commit lets the Transaction destructor roll
 * everything back. Database failures end the process through Die, while refusals come back as
 * Result texts.
 */
#include "lib/accounts.h"

#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace backend::accounts {

namespace {

// Names and uids: a letter or digit, then letters, digits, ".", "_", "-".
bool IsValidName(std::string_view text) {
  // The first byte is tested apart so that a name cannot begin with ".", "_" or "-": "-x" fails
  // here while "x-1" passes. The cast is needed because std::isalnum is undefined for negative
  // char values.
  if (text.empty() || !std::isalnum(static_cast<unsigned char>(text[0]))) return false;
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// One "@" with text on both sides, and nothing that would break a line of
// user-db's output or a list on the command line.
bool IsValidAddress(std::string_view text) {
  size_t at = text.find('@');
  // at == 0 rejects "@host" and at + 1 == size rejects "user@"; "a@b" has at 1 and size 3, so it
  // passes.
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
  if (text.find('@', at + 1) != std::string_view::npos) return false;
  for (unsigned char c : text) {
    // Space, every control byte, DEL and "," are refused, while bytes above 0x7f are let through.
    if (c <= 0x20 || c == 0x7f || c == ',') return false;
  }
  return true;
}

// sodium_init returns 1 when it has already run, so calling this before every hash or verification
// is harmless; only a negative result is a failure.
void InitSodium() {
  if (sodium_init() < 0) Die("libsodium cannot be initialised");
}

std::string HashPassword(std::string_view password) {
  InitSodium();
  // crypto_pwhash_STRBYTES has room for the whole NUL-terminated encoded string, and `return hash`
  // copies it up to that NUL.
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    Die("cannot hash the password: out of memory");
  }
  return hash;
}

int64_t Changes(const Database& db) { return sqlite3_changes64(db.get()); }

bool AddressTaken(const Database& db, std::string_view address) {
  // NOCASE matches the column's uniqueness rule, so "A@x" finds "a@x". Checking first turns a
  // taken address into a Result text rather than a UNIQUE failure, which would Die.
  Statement s(db, "SELECT 1 FROM account_addresses WHERE address = ?1 COLLATE NOCASE");
  s.Bind(1, address);
  return s.Step();
}

void InsertAddress(const Database& db, std::string_view name, std::string_view address, bool primary) {
  Statement s(db, "INSERT INTO account_addresses (account, address, is_primary) VALUES (?1, ?2, ?3)");
  // The CHECK constraint only allows 0 or 1, and the partial unique index allows at most one row
  // with 1 per account.
  s.Bind(1, name).Bind(2, address).Bind(3, int64_t{primary ? 1 : 0}).Run();
}

// Fills the addresses of an account whose name and uid are set.
Account WithAddresses(const Database& db, Account account) {
  // `is_primary DESC` puts the primary row first, then the alternates follow in id order, which is
  // the order they were inserted.
  Statement s(db,
              "SELECT address, is_primary FROM account_addresses WHERE account = ?1 COLLATE BINARY "
              "ORDER BY is_primary DESC, id");
  s.Bind(1, account.name);
  while (s.Step()) {
    if (s.Int(1) != 0) {
      account.primary = s.Text(0);
    } else {
      account.alternates.push_back(s.Text(0));
    }
  }
  return account;
}

}  // namespace

// Each statement uses IF NOT EXISTS, so running this on every start leaves an existing database as
// it is.
void EnsureSchema(const Database& db) {
  db.ExecOrDie(
      "CREATE TABLE IF NOT EXISTS accounts ("
      "  name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
      "  uid TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      "  password_hash TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS account_addresses ("
      "  id INTEGER PRIMARY KEY,"
      "  account TEXT NOT NULL REFERENCES accounts(name) ON DELETE CASCADE,"
      "  address TEXT NOT NULL UNIQUE COLLATE NOCASE,"
      "  is_primary INTEGER NOT NULL CHECK (is_primary IN (0, 1)));"
      "CREATE UNIQUE INDEX IF NOT EXISTS account_addresses_one_primary"
      "  ON account_addresses (account) WHERE is_primary = 1;"
      "CREATE INDEX IF NOT EXISTS account_addresses_account ON account_addresses (account);");
}

std::optional<Account> FindByName(const Database& db, std::string_view name) {
  // COLLATE BINARY overrides the column's NOCASE, so "Alice" does not find "alice", even though
  // names are unique ignoring case.
  Statement s(db, "SELECT name, uid FROM accounts WHERE name = ?1 COLLATE BINARY");
  s.Bind(1, name);
  if (!s.Step()) return std::nullopt;
  return WithAddresses(db, Account{s.Text(0), s.Text(1), {}, {}});
}

// Addresses are unique ignoring case, so at most one row matches. WithAddresses then reloads all
// of that account's addresses.
std::optional<Account> FindByAddress(const Database& db, std::string_view address) {
  Statement s(db,
              "SELECT a.name, a.uid FROM accounts a JOIN account_addresses d ON d.account = a.name "
              "WHERE d.address = ?1 COLLATE NOCASE");
  s.Bind(1, address);
  if (!s.Step()) return std::nullopt;
  return WithAddresses(db, Account{s.Text(0), s.Text(1), {}, {}});
}

std::vector<Account> All(const Database& db) {
  std::vector<Account> accounts;
  Statement s(db, "SELECT name, uid FROM accounts ORDER BY name");
  while (s.Step()) accounts.push_back(WithAddresses(db, Account{s.Text(0), s.Text(1), {}, {}}));
  return accounts;
}

const char* DummyHash() {
  // The hash of 32 random bytes nobody kept, made with the parameters of
  // HashPassword: verifying against it costs what a real check costs.
  return "$argon2id$v=19$m=65536,t=2,p=1$J/DCdVtCOnItp4JZ5noxNQ$wbrzfe9iC6M2idwCF49fnl++C9sqms/8x4omjN1/JSg";
}

bool CheckPassword(const Database& db, std::string_view name, std::string_view password) {
  Statement s(db, "SELECT password_hash FROM accounts WHERE name = ?1 COLLATE BINARY");
  s.Bind(1, name);
  const bool known = s.Step();
  // An unknown name and an empty password are verified against the dummy
  // hash all the same, so the time of the answer does not tell which names
  // exist.
  std::string hash = known ? s.Text(0) : DummyHash();
  InitSodium();
  // Verification runs for every call, whether or not the name is known and whether or not the
  // password is empty, so each call costs one argon2id check.
  const bool match = crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  // The three conditions are combined only after verification. An empty password is refused even
  // though Add never stores a hash for one.
  return known && !password.empty() && match;
}

bool NameInUse(const Database& db, std::string_view name) {
  if (name.empty()) return true;
  // The local part is cut at the first "@": for "t-yamada@host", instr gives 9 and substr(1, 8)
  // gives "t-yamada". UNION ALL with LIMIT 1 stops at the first hit, and ?1 serves all three
  // comparisons.
  Statement s(db,
              "SELECT 1 FROM accounts WHERE name = ?1 COLLATE NOCASE OR uid = ?1 COLLATE NOCASE "
              "UNION ALL "
              "SELECT 1 FROM account_addresses "
              "WHERE substr(address, 1, instr(address, '@') - 1) = ?1 COLLATE NOCASE "
              "LIMIT 1");
  s.Bind(1, name);
  return s.Step();
}

std::string UserLines(const Account& account) {
  // Fields are not checked here; Add's form checks keep uids and addresses free of line breaks.
  std::string out = "uid: " + account.uid + "\nmail: " + account.primary + "\n";
  for (const auto& a : account.alternates) out += "mailAlternateAddress: " + a + "\n";
  return out;
}

Result Add(const Database& db, const Account& account, std::string_view password) {
  if (!IsValidName(account.name)) return {"invalid account name: " + account.name};
  if (!IsValidName(account.uid)) return {"invalid uid: " + account.uid};
  if (!IsValidAddress(account.primary)) return {"invalid address: " + account.primary};
  for (const auto& a : account.alternates) {
    if (!IsValidAddress(a)) return {"invalid address: " + a};
  }
  if (password.empty()) return {"empty password"};
  // Hashing takes a while; do it before the write lock is taken.
  std::string hash = HashPassword(password);

  // BEGIN IMMEDIATE takes the write lock, so the checks below cannot interleave with another
  // command's write. An early return after the insert on 175 rolls back that account row too.
  Transaction tx(db);
  {
    // The name is compared with names and the uid with uids, both ignoring case.
    Statement s(db, "SELECT name, uid FROM accounts WHERE name = ?1 COLLATE NOCASE OR uid = ?2 COLLATE NOCASE");
    s.Bind(1, account.name).Bind(2, account.uid);
    if (s.Step()) return {"account name or uid taken by account " + s.Text(0) + " (uid " + s.Text(1) + ")"};
  }
  Statement insert(db, "INSERT INTO accounts (name, uid, password_hash) VALUES (?1, ?2, ?3)");
  insert.Bind(1, account.name).Bind(2, account.uid).Bind(3, hash).Run();
  // The primary goes first, so `i == 0` marks it primary.
  std::vector<std::string> addresses{account.primary};
  addresses.insert(addresses.end(), account.alternates.begin(), account.alternates.end());
  for (size_t i = 0; i < addresses.size(); ++i) {
    // Addresses are inserted one at a time, so duplicates inside this request are caught too:
    // primary "a@x" with alternate "A@x" fails on the second pass.
    if (AddressTaken(db, addresses[i])) return {"address taken: " + addresses[i]};
    InsertAddress(db, account.name, addresses[i], i == 0);
  }
  tx.Commit();
  return {};
}

Result SetPassword(const Database& db, std::string_view name, std::string_view password) {
  if (password.empty()) return {"empty password"};
  std::string hash = HashPassword(password);
  Transaction tx(db);
  Statement s(db, "UPDATE accounts SET password_hash = ?2 WHERE name = ?1 COLLATE BINARY");
  s.Bind(1, name).Bind(2, hash).Run();
  // No row changed means no account has exactly this name. Returning skips Commit, so the
  // transaction rolls back.
  if (Changes(db) == 0) return {"no account named " + std::string(name)};
  tx.Commit();
  return {};
}

Result Remove(const Database& db, std::string_view name) {
  Transaction tx(db);
  // The foreign key's ON DELETE CASCADE also removes the account's addresses, because OpenOrDie
  // turns foreign_keys on.
  Statement s(db, "DELETE FROM accounts WHERE name = ?1 COLLATE BINARY");
  s.Bind(1, name).Run();
  if (Changes(db) == 0) return {"no account named " + std::string(name)};
  tx.Commit();
  return {};
}

Result AddAlternate(const Database& db, std::string_view name, std::string_view address) {
  if (!IsValidAddress(address)) return {"invalid address: " + std::string(address)};
  Transaction tx(db);
  // The account is looked up inside the transaction, so it cannot vanish before the insert.
  auto account = FindByName(db, name);
  if (!account) return {"no account named " + std::string(name)};
  if (AddressTaken(db, address)) return {"address taken: " + std::string(address)};
  InsertAddress(db, account->name, address, false);
  tx.Commit();
  return {};
}

Result RemoveAddress(const Database& db, std::string_view address) {
  Transaction tx(db);
  {
    Statement find(db, "SELECT is_primary FROM account_addresses WHERE address = ?1 COLLATE NOCASE");
    find.Bind(1, address);
    if (!find.Step()) return {"no account has the address " + std::string(address)};
    // Refusing here keeps every account with exactly one primary address.
    if (find.Int(0) != 0) return {"cannot remove a primary address: " + std::string(address)};
  }
  Statement s(db, "DELETE FROM account_addresses WHERE address = ?1 COLLATE NOCASE");
  s.Bind(1, address).Run();
  tx.Commit();
  return {};
}

std::string ReadStandardInput() {
  std::string data;
  char buffer[4096];
  while (true) {
    // A read interrupted by a signal is retried. Bytes are kept exactly as read, with no trimming
    // of a final newline.
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return data;
    } else if (errno != EINTR) {
      Die(std::string("cannot read standard input: ") + std::strerror(errno));
    }
  }
}

}  // namespace backend::accounts
