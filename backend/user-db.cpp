// user-db: looks a user up in the local directory.
//
//   user-db --auth NAME   reads the password from standard input up to its
//                         end (taken byte for byte) and prints the user's
//                         lines only when NAME and the password are right
//   user-db ADDRESS       prints the lines of the user who has ADDRESS
//                         (ignoring case)
//
// The lines are "uid: X", "mail: A" and "mailAlternateAddress: B". Exit
// status 0 when lines were printed; 1 for an unknown user or a wrong
// password; 2 when the directory could not be asked (the database cannot be
// opened or read, a bad call, the answer cannot be written), with one line
// on standard error. The form is decided by position alone: NAME and
// ADDRESS come from users and are data even when they begin with "-".
#include <sodium.h>

#include <iostream>
#include <optional>
#include <string>

#include "lib/accounts.h"
#include "lib/db.h"

namespace accounts = backend::accounts;

namespace {

constexpr int kNotFound = 1;
constexpr int kCouldNotAsk = 2;

}  // namespace

int main(int argc, char** argv) {
  backend::SetDieStatus(kCouldNotAsk);
  bool auth = argc == 3 && std::string(argv[1]) == "--auth";
  if (!auth && argc != 2) backend::Die("usage: user-db --auth NAME (password on standard input) | user-db ADDRESS");

  std::optional<accounts::Account> account;
  if (auth) {
    std::string password = accounts::ReadStandardInput();
    backend::Database db = backend::Database::OpenOrDie();
    accounts::EnsureSchema(db);
    if (accounts::CheckPassword(db, argv[2], password)) account = accounts::FindByName(db, argv[2]);
    sodium_memzero(password.data(), password.size());
  } else {
    backend::Database db = backend::Database::OpenOrDie();
    accounts::EnsureSchema(db);
    account = accounts::FindByAddress(db, argv[1]);
  }
  if (!account) return kNotFound;
  std::cout << accounts::UserLines(*account) << std::flush;
  return std::cout ? 0 : kCouldNotAsk;
}
