#include "models/user.h"

#include <iterator>

#include "proc/proc.h"

namespace models {

namespace {

// user-db's exit status 1: an unknown user or a wrong password.
constexpr proc::Answer kUserNotFound[] = {{1, "not_found"}};
// user-vacant-name's exit status 1: the name is in use.
constexpr proc::Answer kNameTaken[] = {{1, "taken"}};

// A command that printed a "mail:" line has found the user whatever its
// exit status (a command that exits without reading the password still
// answers through its output); without one, only 0 and 1 are answers.
platform::Status UserFrom(const proc::Result& r, std::optional<User>* user) {
  *user = parseUserLines(r.StdoutLines);
  if (*user || r.Outcome.ok() || r.Answered) return platform::Status::OK();
  return r.Failure;
}

}  // namespace

platform::Status AuthenticateUser(std::string_view name, std::string_view password, std::optional<User>* user) {
  *user = std::nullopt;
  if (name.empty() || password.empty()) return platform::Status::OK();
  return UserFrom(proc::Run("user-db", {"--auth", std::string(name)}, password, kUserNotFound), user);
}

platform::Status GetUserByEmail(std::string_view email, std::optional<User>* user) {
  return UserFrom(proc::Run("user-db", {std::string(email)}, {}, kUserNotFound), user);
}

bool IsReservedName(std::string_view name) {
  return !proc::Run("user-vacant-name", {std::string(name)}, {}, kNameTaken).Outcome.ok();
}

std::optional<User> parseUserLines(const std::vector<std::string>& lines) {
  User user;
  std::vector<std::string> alternates;
  for (const std::string& line : lines) {
    size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string_view key = std::string_view(line).substr(0, blank);
    std::string value = line.substr(blank + 1);
    if (key == "uid:") {
      user.UID = std::move(value);
    } else if (key == "mail:") {
      user.Emails.push_back(std::move(value));
    } else if (key == "mailAlternateAddress:") {
      alternates.push_back(std::move(value));
    }
  }
  if (user.Emails.empty()) return std::nullopt;
  user.Emails.insert(user.Emails.end(), std::make_move_iterator(alternates.begin()),
                     std::make_move_iterator(alternates.end()));
  return user;
}

}  // namespace models
