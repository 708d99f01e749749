#pragma once
// The request that travels from the web server to the mail host: a user name,
// an operation and a file name, written "USER OP FILE" (single blanks) as the
// ssh remote command. Both ends check it with these functions, so that
// nothing but the two operations on the two files can ever be asked for.
//
// Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace engines::mailhost {

struct Request {
  std::string user;
  bool save = false;  // false: load
  std::string file;   // ".forward" or ".procmailrc"
};

// A login name: 1 to 32 characters of ASCII letters, digits, "_", "." and
// "-", not starting with "-" or ".".
bool IsValidUserName(std::string_view name);

// The request for `user` and the local command's second argument ("load
// .forward", ...), or the reason it is refused.
std::optional<Request> FromArguments(std::string_view user, std::string_view operation, std::string* reason);

// "USER OP FILE" as the remote command.
std::string Format(const Request& request);

// The request in `text` ("USER OP FILE", exactly one blank between the three
// fields, nothing else), or the reason it is refused.
std::optional<Request> Parse(std::string_view text, std::string* reason);

}  // namespace engines::mailhost
