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
#include <optional>
#include <set>
#include <string>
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

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + items[i];
  return out;
}

std::vector<std::string> Addresses(const Database& db, const char* table, int64_t list_id) {
  const std::string sql = std::string("SELECT email FROM ") + table + " WHERE list_id = ?1 ORDER BY position";
  Statement s(db, sql.c_str());
  s.Bind(1, list_id);
  std::vector<std::string> out;
  while (s.Step()) out.push_back(s.Text(0));
  return out;
}

bool OwnedBy(const std::vector<std::string>& owners, const std::set<std::string>& wanted) {
  for (const auto& o : owners) {
    if (wanted.count(backend::Lower(o)) > 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  std::set<std::string> wanted;
  if (args.owner) {
    for (const auto& o : backend::SplitCommas(*args.owner)) wanted.insert(backend::Lower(o));
  }

  Database db = backend::OpenListDatabase();
  backend::ReadTransaction read(db);
  const std::string domain = backend::ListDomain();
  Statement lists(db,
                  "SELECT id, name, display, description, post_size_limit, post_from, reply_to, created_by, "
                  "created_at FROM lists WHERE ?1 IS NULL OR name = ?1 ORDER BY name COLLATE NOCASE, id");
  if (args.name) lists.Bind(1, *args.name);

  std::string out;
  bool found = false;
  while (lists.Step()) {
    const int64_t id = lists.Int(0);
    const std::vector<std::string> owners = Addresses(db, "list_owners", id);
    if (args.owner && !OwnedBy(owners, wanted)) continue;
    found = true;
    out += lists.Text(1) + "\t" + domain + "\t" + lists.Text(2) + "\t" + lists.Text(3) + "\t" + Join(owners) + "\t" +
           Join(Addresses(db, "list_posters", id)) + "\t" + std::to_string(lists.Int(4)) + "\t" + lists.Text(5) +
           "\t" + lists.Text(6) + "\t" + lists.Text(7) + "\t" + lists.Text(8) + "\n";
    if (args.members) {
      Statement members(db, "SELECT email, name FROM list_members WHERE list_id = ?1 ORDER BY id");
      members.Bind(1, id);
      while (members.Step()) out += members.Text(0) + "\t" + members.Text(1) + "\n";
    }
  }
  if (args.name && !found && !args.check_exist) {
    backend::Die(args.owner ? "no such list, or not owned by " + *args.owner + ": " + *args.name
                            : "no such list: " + *args.name);
  }
  backend::WriteOrDie(out);
  return 0;
}
