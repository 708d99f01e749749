/*
 * Parses and formats the "USER OP FILE" request. Parse splits off the user at the first blank and
 * passes the rest to FromArguments. FromArguments checks the user name, splits the operation at
 * its first blank and accepts only load or save of the two files. Format writes the same three
 * fields back with single blanks. Every refusal returns nullopt and sets *reason.
 */
#include "request.h"

namespace engines::mailhost {

bool IsValidUserName(std::string_view name) {
  if (name.empty() || name.size() > 32 || name.front() == '-' || name.front() == '.') return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<Request> FromArguments(std::string_view user, std::string_view operation, std::string* reason) {
  if (!IsValidUserName(user)) {
    *reason = "invalid user name: " + std::string(user);
    return std::nullopt;
  }
  size_t blank = operation.find(' ');
  if (blank == std::string_view::npos) {
    *reason = "invalid request: " + std::string(operation);
    return std::nullopt;
  }
  std::string_view op = operation.substr(0, blank);
  // The file is everything after the first blank, compared whole: "load .forward x" gives
  // ".forward x" and is refused.
  std::string_view file = operation.substr(blank + 1);
  if (op != "load" && op != "save") {
    *reason = "invalid operation: " + std::string(op);
    return std::nullopt;
  }
  if (file != ".forward" && file != ".procmailrc") {
    *reason = "invalid file name: " + std::string(file);
    return std::nullopt;
  }
  return Request{std::string(user), op == "save", std::string(file)};
}

std::string Format(const Request& request) {
  return request.user + (request.save ? " save " : " load ") + request.file;
}

std::optional<Request> Parse(std::string_view text, std::string* reason) {
  // A doubled blank stays in the operation: "a  load .forward" leaves " load .forward", whose op
  // is "" and is refused.
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) {
    *reason = "invalid request: " + std::string(text);
    return std::nullopt;
  }
  return FromArguments(text.substr(0, blank), text.substr(blank + 1), reason);
}

}  // namespace engines::mailhost
