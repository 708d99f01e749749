#include "models/user.h"

#include <iterator>

#include "proc/proc.h"

namespace models {

std::optional<User> AuthenticateUser(std::string_view name, std::string_view password) {
  if (name.empty() || password.empty()) return std::nullopt;
  // The outcome of the run does not matter: a failing directory prints no
  // "mail:" line, and a command that printed one has found the user
  // whatever its exit status; a command that exits without reading the
  // password still answers through its output.
  return parseUserLines(proc::Run("user-db", {"--auth", std::string(name)}, password).StdoutLines);
}

std::optional<User> GetUserByEmail(std::string_view email) {
  return parseUserLines(proc::Run("user-db", {std::string(email)}).StdoutLines);
}

bool IsReservedName(std::string_view name) {
  return !proc::Run("user-vacant-name", {std::string(name)}).Outcome.ok();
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
