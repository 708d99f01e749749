#pragma once
// The local user directory: accounts and their mail addresses in the tables
// `accounts` and `account_addresses` of the backend database (lib/db.h).
//
// An account has a name (what users sign in with), a uid, one primary
// address, any number of alternate addresses and a password hash (libsodium
// crypto_pwhash_str; the password itself is never stored). Names, uids and
// addresses are unique ignoring ASCII case; signing in takes the name exactly
// as stored, and address lookups ignore case.
//
//   backend::Database db = backend::Database::OpenOrDie();
//   backend::accounts::EnsureSchema(db);
//   if (auto a = backend::accounts::FindByAddress(db, "T-Yamada@example.ac.jp"))
//     std::cout << backend::accounts::UserLines(*a);
//
// Every function dies (lib/db.h Die: one line on standard error, exit 1) on a
// database failure; the Status-returning ones report refusals (a taken name,
// an unknown account) as values, with a text for the operator. A command is a
// single-threaded process; nothing here is shared between threads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/db.h"

namespace backend::accounts {

struct Account {
  std::string name;
  std::string uid;
  std::string primary;
  std::vector<std::string> alternates;  // in the order they were added
};

// A refusal's text, or empty for success.
struct Result {
  std::string error;
  bool ok() const { return error.empty(); }
};

// Creates the two tables when they are missing.
void EnsureSchema(const Database& db);

// The account named exactly `name`, or nullopt.
std::optional<Account> FindByName(const Database& db, std::string_view name);
// The account that has `address` as its primary or an alternate address
// (ignoring case), or nullopt.
std::optional<Account> FindByAddress(const Database& db, std::string_view address);
// Every account, ordered by name.
std::vector<Account> All(const Database& db);

// Whether `password` is the password of the account named exactly `name`.
// False for an unknown name and for an empty password. Every call runs one
// argon2id verification (against DummyHash when the name is unknown), so an
// unknown name costs as much as a wrong password.
bool CheckPassword(const Database& db, std::string_view name, std::string_view password);

// A fixed argon2id hash with the parameters of new passwords' hashes, of a
// password nobody knows; CheckPassword verifies unknown names against it.
const char* DummyHash();

// Whether an account name, a uid or the local part of an address equals
// `name`, ignoring case. The empty name counts as used.
bool NameInUse(const Database& db, std::string_view name);

// user-db's answer for `account`: "uid: X", "mail: A" and one
// "mailAlternateAddress: B" line per alternate, each ending in "\n".
std::string UserLines(const Account& account);

// Changes, each in its own transaction. Names, uids and addresses are checked
// for form (no blanks or control characters; an address has one "@" with text
// on both sides; a name starts with a letter or digit) and for uniqueness.
Result Add(const Database& db, const Account& account, std::string_view password);
Result SetPassword(const Database& db, std::string_view name, std::string_view password);
Result Remove(const Database& db, std::string_view name);
Result AddAlternate(const Database& db, std::string_view name, std::string_view address);
// Removes an alternate address; a primary address is refused (every account
// keeps one).
Result RemoveAddress(const Database& db, std::string_view address);

// The whole of standard input. Used for passwords, which never travel on a
// command line.
std::string ReadStandardInput();

}  // namespace backend::accounts
