// mm-lists [--owner ADDRESSES] [--members] [--check-exist] [NAME]
//
// Without NAME: one list line per list (of the owners, with --owner).
// With NAME: that list's line, then with --members one line per member
// ("address TAB name"). A list line is eleven tab-separated fields: name,
// domain, display name, description, owners, posters (addresses joined by
// ","), post size limit, who may post, reply-to policy, created by, created
// ("YYYY-MM-DD HH:MM:SS").
//
// --owner takes comma-separated addresses; only lists with at least one of
// them among their owners (ignoring case) count. A missing or not-owned
// NAME fails, or with --check-exist prints nothing and succeeds.
// Options are recognised only in this order and only before NAME.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/lists.h"

namespace {

using backend::Database;
using backend::Statement;

struct Args {
  std::optional<std::string> owner;
  bool members = false;
  bool check_exist = false;
  std::optional<std::string> name;
};

constexpr const char* kUsage = "usage: mm-lists [--owner ADDRESSES] [--members] [--check-exist] [NAME]";

Args ParseArgs(const std::vector<std::string>& argv) {
  Args a;
  size_t i = 0;
  if (i + 1 < argv.size() && argv[i] == "--owner") {
    a.owner = argv[i + 1];
    i += 2;
  }
  if (i < argv.size() && argv[i] == "--members") a.members = (++i, true);
  if (i < argv.size() && argv[i] == "--check-exist") a.check_exist = (++i, true);
  if (i < argv.size()) a.name = argv[i++];
  if (i < argv.size() || ((a.members || a.check_exist) && !a.name)) backend::Die(kUsage);
  return a;
}

// Appends the addresses of one list (owners or posters) joined by "," and
// returns them lower-cased when `lowered` is not null.
void AppendAddresses(Statement& s, int64_t list_id, std::string* out, std::vector<std::string>* lowered) {
  s.Reset();
  s.Bind(1, list_id);
  bool first = true;
  while (s.Step()) {
    const std::string_view email = s.TextView(0);
    if (!first) *out += ',';
    first = false;
    out->append(email);
    if (lowered != nullptr) lowered->push_back(backend::Lower(email));
  }
}

bool OwnedBy(const std::vector<std::string>& owners, const std::set<std::string, std::less<>>& wanted) {
  for (const auto& o : owners) {
    if (wanted.count(o) > 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  std::set<std::string, std::less<>> wanted;
  if (args.owner) {
    for (const auto& o : backend::SplitCommas(*args.owner)) wanted.insert(backend::Lower(o));
  }

  Database db = backend::OpenListDatabaseForReading();
  backend::ReadTransaction read(db);
  const std::string domain = backend::ListDomain();
  Statement lists(db,
                  "SELECT id, name, display, description, post_size_limit, post_from, reply_to, created_by, "
                  "created_at FROM lists WHERE ?1 IS NULL OR name = ?1 ORDER BY name COLLATE NOCASE, id");
  if (args.name) lists.Bind(1, *args.name);
  Statement owners(db, "SELECT email FROM list_owners WHERE list_id = ?1 ORDER BY position");
  Statement posters(db, "SELECT email FROM list_posters WHERE list_id = ?1 ORDER BY position");

  std::string out;
  std::string owners_field;
  std::vector<std::string> owners_lowered;
  bool found = false;
  while (lists.Step()) {
    const int64_t id = lists.Int(0);
    owners_field.clear();
    owners_lowered.clear();
    AppendAddresses(owners, id, &owners_field, args.owner ? &owners_lowered : nullptr);
    if (args.owner && !OwnedBy(owners_lowered, wanted)) continue;
    found = true;
    out.append(lists.TextView(1));
    out += '\t';
    out += domain;
    for (int column : {2, 3}) (out += '\t').append(lists.TextView(column));
    (out += '\t') += owners_field;
    out += '\t';
    AppendAddresses(posters, id, &out, nullptr);
    (out += '\t') += std::to_string(lists.Int(4));
    for (int column : {5, 6, 7, 8}) (out += '\t').append(lists.TextView(column));
    out += '\n';
    if (args.members) {
      Statement members(db, "SELECT email, name FROM list_members WHERE list_id = ?1 ORDER BY id");
      members.Bind(1, id);
      while (members.Step()) {
        out.append(members.TextView(0));
        (out += '\t').append(members.TextView(1));
        out += '\n';
      }
    }
  }
  if (args.name && !found && !args.check_exist) {
    backend::Die(args.owner ? "no such list, or not owned by " + *args.owner + ": " + *args.name
                            : "no such list: " + *args.name);
  }
  backend::WriteOrDie(out);
  return 0;
}
