#pragma once
// Accounts of the host the server runs on (the password database).

#include <string_view>

namespace models {

// Whether `name` is an account of this host (getpwnam_r). Any failure of the
// lookup (no such name, no memory, an unreachable name service) counts as
// none. Thread-safe; blocks while the name service answers.
bool IsHostAccount(std::string_view name);

}  // namespace models
