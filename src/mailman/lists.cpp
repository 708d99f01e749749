// Reading lists: mm-lists.
#include <optional>
#include <string>
#include <vector>

#include "mailman/list_line.h"
#include "mailman/mailman.h"
#include "platform/log.h"
#include "proc/proc.h"

namespace mailman {

namespace {

// "Any owner" is its own value, never a text: no address from a session or
// the directory can widen a question to every list.
void AddOwner(std::optional<std::string_view> owner, std::vector<std::string>* args) {
  // Only nullopt omits the option; an empty string is still a value and yields "--owner" with an
  // empty argument.
  if (!owner) return;
  args->push_back("--owner");
  args->push_back(std::string(*owner));
}

// A malformed line fails the whole call like a failed command.
platform::Status Malformed(platform::Status s) {
  // Logs the parser's text and returns it prefixed with "mm-lists: ".
  platform::log::Error("%s", s.message());
  return platform::Status::Error("mm-lists: " + s.message());
}

platform::Status ListsOf(const platform::Config& config, std::optional<std::string_view> owner,
                         std::vector<models::MList>* out) {
  // Cleared first so every failure path leaves `*out` empty.
  out->clear();
  std::vector<std::string> args;
  AddOwner(owner, &args);
  const proc::Result r = proc::Run("mm-lists", args);
  if (!r.Outcome.ok()) return r.Failure;
  // Records gather in a local vector moved into `*out` only after every line parses; one malformed
  // line discards those before it.
  std::vector<models::MList> lists;
  lists.reserve(r.StdoutLines.size());
  for (const std::string& line : r.StdoutLines) {
    platform::log::Info("List info: %s", line);
    models::MList m;
    if (platform::Status s = parseListLine(config, line, &m); !s.ok()) return Malformed(s);
    lists.push_back(std::move(m));
  }
  *out = std::move(lists);
  return platform::Status::OK();
}

platform::Status ListOf(const platform::Config& config, std::string_view mlname, std::optional<std::string_view> owner,
                        bool with_members, bool check_exist, std::optional<models::MList>* out) {
  out->reset();
  std::vector<std::string> args;
  AddOwner(owner, &args);
  if (with_members) args.push_back("--members");
  if (check_exist) args.push_back("--check-exist");
  // Options come first and the list name last, in the order --owner, --members, --check-exist,
  // NAME.
  args.push_back(std::string(mlname));
  proc::Result r = proc::Run("mm-lists", args);
  if (!r.Outcome.ok()) return r.Failure;
  const std::vector<std::string>& lines = r.StdoutLines;
  // No output is not a failure: `*out` stays nullopt, meaning no such list or no matching owner.
  if (lines.empty()) return platform::Status::OK();
  platform::log::Info("List info: %s", lines[0]);
  models::MList m;
  if (platform::Status s = parseListLine(config, lines[0], &m); !s.ok()) return Malformed(s);
  // Every line after the first is parsed as a member whether or not --members was asked for, and
  // member lines cannot fail. The reserve cannot underflow because lines is non-empty here.
  m.Members.reserve(lines.size() - 1);
  for (size_t i = 1; i < lines.size(); ++i) m.Members.push_back(parseMemberLine(lines[i]));
  *out = std::move(m);
  return platform::Status::OK();
}

}  // namespace

platform::Status Lists(const platform::Config& config, std::string_view owner, std::vector<models::MList>* out) {
  // The string_view becomes an engaged optional, so even an empty `owner` restricts by owner.
  return ListsOf(config, owner, out);
}

platform::Status AllLists(const platform::Config& config, std::vector<models::MList>* out) {
  // nullopt adds no --owner, so every list is asked for.
  return ListsOf(config, std::nullopt, out);
}

platform::Status List(const platform::Config& config, std::string_view mlname, std::string_view owner,
                      bool with_members, bool check_exist, std::optional<models::MList>* out) {
  return ListOf(config, mlname, owner, with_members, check_exist, out);
}

platform::Status AnyOwnersList(const platform::Config& config, std::string_view mlname, bool check_exist,
                               std::optional<models::MList>* out) {
  return ListOf(config, mlname, std::nullopt, false, check_exist, out);
}

}  // namespace mailman
