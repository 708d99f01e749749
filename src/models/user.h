#pragma once
// The user directory, as the application sees it: two backend commands run
// through proc::Run.
//
//   user-db --auth NAME      password on standard input; prints the user's
//                            lines only when name and password are right
//   user-db ADDRESS          prints the lines of the user who has ADDRESS
//   user-vacant-name NAME    exit status 0 exactly when NAME is free
//
// A lookup answers std::optional<User>: a value means found, nullopt means
// not found, and a directory that cannot be asked (command missing, failing,
// silent) answers not found too. None of these functions logs anything of its
// own (the runner logs each run: command, arguments, output) and none returns
// an error. The password travels only on user-db's standard input, so it never
// reaches an argument list or a log line.
//
//   if (auto user = models::AuthenticateUser("taro", password)) {
//     session["auth_email"] = user->Emails.front();
//   }
//
// Thread safety: every call runs its own command on the calling thread and
// shares nothing; any number of requests may call them at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace models {

// A user of the directory as far as the application needs one.
struct User {
  std::string UID;                  // from the "uid:" line; empty when there was none
  std::vector<std::string> Emails;  // "mail:" addresses, then "mailAlternateAddress:" ones
};

// Whether `name` and `password` are right, and who the user is. An empty name
// or an empty password is not found at once, without running user-db. The
// password is written to user-db's standard input exactly as given, with no
// line end. user-db's exit status is not looked at: its output decides.
std::optional<User> AuthenticateUser(std::string_view name, std::string_view password);

// The user who has the mail address `email`, or nullopt. user-db's output
// decides; its exit status is not looked at.
std::optional<User> GetUserByEmail(std::string_view email);

// Whether `name` is taken in the directory, so that a new list may not use it.
// Only user-vacant-name's exit status decides: 0 is free; any other status,
// and a command that cannot be started, is reserved.
bool IsReservedName(std::string_view name);

// user-db's output lines (line ends removed) as a User. Each line splits at
// its first blank into a key and the rest, kept as it is; "uid:" sets UID (the
// last one wins), "mail:" and "mailAlternateAddress:" add addresses; every
// other line, a key alone without a blank included, is ignored. Found exactly
// when there was at least one "mail:" line, so Emails.front() is always a
// primary address. Used by the two lookups; declared here for tests.
std::optional<User> parseUserLines(const std::vector<std::string>& lines);

}  // namespace models
