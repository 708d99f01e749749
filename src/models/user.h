#pragma once
// The user directory, as the application sees it: two backend commands run
// through proc::Run.
//
//   user-db --auth NAME      password on standard input; prints the user's
//                            lines only when name and password are right
//   user-db ADDRESS          prints the lines of the user who has ADDRESS
//   user-vacant-name NAME    exit status 0 exactly when NAME is free
//
// user-db's exit status tells an answer from a directory that could not be
// asked (every engine and the local backend keep to it):
//   0         found: the user's lines are printed
//   1         not found, or a wrong password
//   2 or more could not ask: directory unreachable, bad configuration,
//             timeout (a reason on standard error)
// A "mail:" line in the output means found whatever the status. Without
// one, status 0 or 1 is not found; any other status, a command that cannot
// be started or is killed, is "could not ask": the lookup returns the
// runner's failure (proc::Result::Failure), never a silent "not found".
// user-vacant-name keeps to the same: 0 free, 1 taken, 2 or more could not
// ask; IsReservedName takes every outcome but 0 as reserved.
//
// None of these functions logs anything of its own (the runner logs each
// run: command, arguments, output; "not found" at info, as an answer). The
// password travels only on user-db's standard input, so it never reaches an
// argument list or a log line.
//
//   std::optional<models::User> user;
//   if (Status s = models::AuthenticateUser("taro", password, &user); !s.ok()) ... answer 503
//   if (user) session["auth_email"] = user->Emails.front();
//
// Thread safety: every call runs its own command on the calling thread and
// shares nothing; any number of requests may call them at once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace models {

// A user of the directory as far as the application needs one.
struct User {
  std::string UID;                  // from the "uid:" line; empty when there was none
  std::vector<std::string> Emails;  // "mail:" addresses, then "mailAlternateAddress:" ones
};

// Whether `name` and `password` are right, and who the user is: `*user` is
// the user, or nullopt for a wrong name or password. An empty name or an
// empty password is not found at once, without running user-db. The
// password is written to user-db's standard input exactly as given, with no
// line end. Returns the runner's failure ("user-db failed: exit status 2:
// REASON"), with `*user` nullopt, when the directory could not be asked.
platform::Status AuthenticateUser(std::string_view name, std::string_view password, std::optional<User>* user);

// The user who has the mail address `email` in `*user`, or nullopt. Returns
// the runner's failure, with `*user` nullopt, when the directory could not
// be asked.
platform::Status GetUserByEmail(std::string_view email, std::optional<User>* user);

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
