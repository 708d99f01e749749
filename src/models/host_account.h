#pragma once
// Accounts of the host the server runs on (the password database).

#include <string_view>

namespace models {

// Whether `name` is an account of this host (getpwnam_r). Any failure of the
// lookup (no such name, no memory, an unreachable name service) counts as
// none. Thread-safe; blocks while the name service answers.
bool IsHostAccount(std::string_view name);

// Whether `name` is an account of this host in any case of ASCII letters:
// the name as given or lower-cased through the name service, or any entry of
// /etc/passwd compared ignoring case (read with its own stream, so
// thread-safe). Mail local parts ignore case, so "ROOT" reaches root's
// mailbox. Failures count as none, as above.
bool IsHostAccountIgnoringCase(std::string_view name);

}  // namespace models
