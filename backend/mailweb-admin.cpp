// mailweb-admin: the operator's tool for the accounts of the local directory.
// Passwords are read from standard input, never taken from the command line,
// where other users of the machine could see them.
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/accounts.h"
#include "lib/db.h"

namespace {

namespace accounts = backend::accounts;

constexpr const char* kUsage =
    "usage: mailweb-admin COMMAND [ARGUMENTS]\n"
    "  user-add NAME UID PRIMARY [ALTERNATE...]  add an account (password on standard input)\n"
    "  user-passwd NAME                          set an account's password (on standard input)\n"
    "  user-del NAME                             remove an account and its addresses\n"
    "  address-add NAME ADDRESS                  add an alternate address to an account\n"
    "  address-del ADDRESS                       remove an alternate address\n"
    "  user-list                                 list accounts: name, uid, primary, alternates\n"
    "Data lives in $MAILWEB_DATA/mailweb.db (default ./var). On a terminal the password is\n"
    "asked for; otherwise it is standard input without one trailing line end.\n";

// Prints the help to standard error and gives exit status 2. main returns it for an unknown
// command or a wrong argument count.
int Usage() {
  std::cerr << kUsage;
  return 2;
}

// Turns echo off only while the line is read, then puts the saved terminal settings back.
// TCSAFLUSH discards typed input that has not yet been read.
std::string ReadLineQuietly(const char* prompt) {
  std::cerr << prompt << std::flush;
  termios saved{};
  // tcgetattr fails when standard input is not a terminal. The settings are then left untouched
  // and nothing is restored.
  bool restore = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (restore) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  // The Enter key was not echoed, so the line end is written here.
  std::cerr << "\n";
  return line;
}

// The new password: asked for twice on a terminal; otherwise all of standard
// input, so that `printf '%s\n' "$pw" | mailweb-admin ...` works too.
std::string ReadPassword() {
  if (::isatty(STDIN_FILENO)) {
    std::string first = ReadLineQuietly("Password: ");
    std::string second = ReadLineQuietly("Password again: ");
    if (first != second) backend::Die("mailweb-admin: the two passwords differ");
    // Only the discarded copy is wiped here; the caller wipes the returned one after use.
    sodium_memzero(second.data(), second.size());
    return first;
  }
  std::string password = accounts::ReadStandardInput();
  // At most one "\n" and then one "\r" are cut: "pw\r\n" gives "pw", while "pw\n\n" gives "pw\n".
  if (password.ends_with("\n")) password.pop_back();
  if (password.ends_with("\r")) password.pop_back();
  return password;
}

// On failure Die ends the process with the library's error text. Otherwise the done message goes
// to standard output and the exit status is 0.
int Finish(const accounts::Result& result, const std::string& done) {
  if (!result.ok()) backend::Die("mailweb-admin: " + result.error);
  std::cout << done << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string_view command = argv[1];
  // Holds the arguments after the command; the program name and the command are left out.
  std::vector<std::string> args(argv + 2, argv + argc);
  // Every command opens the database through this lambda, so the schema exists before any query
  // runs.
  auto open = [] {
    backend::Database db = backend::Database::OpenOrDie();
    accounts::EnsureSchema(db);
    return db;
  };

  // Positions are name, uid and primary address, and the rest are alternates. For example,
  // "user-add bob 1001 bob@x a@x" gives one alternate. The password is read before the database is
  // opened.
  if (command == "user-add" && args.size() >= 3) {
    accounts::Account account{args[0], args[1], args[2], {args.begin() + 3, args.end()}};
    std::string password = ReadPassword();
    backend::Database db = open();
    accounts::Result r = accounts::Add(db, account, password);
    // The password is wiped before Finish, because Finish may end the process.
    sodium_memzero(password.data(), password.size());
    return Finish(r, "added account " + account.name);
  }
  if (command == "user-passwd" && args.size() == 1) {
    std::string password = ReadPassword();
    backend::Database db = open();
    accounts::Result r = accounts::SetPassword(db, args[0], password);
    sodium_memzero(password.data(), password.size());
    return Finish(r, "changed the password of " + args[0]);
  }
  if (command == "user-del" && args.size() == 1) {
    return Finish(accounts::Remove(open(), args[0]), "removed account " + args[0]);
  }
  if (command == "address-add" && args.size() == 2) {
    return Finish(accounts::AddAlternate(open(), args[0], args[1]), "added " + args[1] + " to " + args[0]);
  }
  if (command == "address-del" && args.size() == 1) {
    return Finish(accounts::RemoveAddress(open(), args[0]), "removed " + args[0]);
  }
  if (command == "user-list" && args.empty()) {
    for (const auto& a : accounts::All(open())) {
      std::string alternates;
      // Alternates are joined with commas; an account with none gets an empty last field.
      for (const auto& alt : a.alternates) alternates += (alternates.empty() ? "" : ",") + alt;
      std::cout << a.name << "\t" << a.uid << "\t" << a.primary << "\t" << alternates << "\n";
    }
    return 0;
  }
  // Any command whose argument count does not match falls through to here, for example "user-del a
  // b".
  return Usage();
}
