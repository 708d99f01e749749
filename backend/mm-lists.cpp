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
#include <unordered_map>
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

// The addresses of every list (owners or posters) that `s` yields as
// (list id, address) rows in order, joined by "," per list.
std::unordered_map<int64_t, std::string> AddressesByList(Statement& s) {
  std::unordered_map<int64_t, std::string> out;
  while (s.Step()) {
    std::string& joined = out[s.Int(0)];
    if (!joined.empty()) joined += ',';
    joined.append(s.TextView(1));
  }
  return out;
}

bool OwnedBy(std::string_view owners, const std::set<std::string, std::less<>>& wanted) {
  for (std::string_view o : backend::SplitCommas(owners)) {
    if (wanted.count(backend::Lower(o)) > 0) return true;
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
  // Every list's owners and posters in one statement each, not two per list:
  // each of those sorted its rows on its own.
  Statement owners(db,
                   "SELECT list_id, email FROM list_owners WHERE ?1 IS NULL OR list_id = "
                   "(SELECT id FROM lists WHERE name = ?1) ORDER BY list_id, position");
  Statement posters(db,
                    "SELECT list_id, email FROM list_posters WHERE ?1 IS NULL OR list_id = "
                    "(SELECT id FROM lists WHERE name = ?1) ORDER BY list_id, position");
  if (args.name) {
    owners.Bind(1, *args.name);
    posters.Bind(1, *args.name);
  }
  const auto owners_of = AddressesByList(owners);
  const auto posters_of = AddressesByList(posters);
  static const std::string kNone;
  auto addresses = [](const std::unordered_map<int64_t, std::string>& of, int64_t id) -> const std::string& {
    auto it = of.find(id);
    return it == of.end() ? kNone : it->second;
  };

  std::string out;
  bool found = false;
  while (lists.Step()) {
    const int64_t id = lists.Int(0);
    const std::string& owners_field = addresses(owners_of, id);
    if (args.owner && !OwnedBy(owners_field, wanted)) continue;
    found = true;
    out.append(lists.TextView(1));
    out += '\t';
    out += domain;
    for (int column : {2, 3}) (out += '\t').append(lists.TextView(column));
    (out += '\t') += owners_field;
    (out += '\t') += addresses(posters_of, id);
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
