// mm-lists [--owner ADDRESSES] [--members] [--check-exist] [NAME]
//
// The local command's contract, on Mailman 3: without NAME one list line per
// list of the configured domain (of the owners, with --owner), sorted by
// name; with NAME that list's line and, with --members, one "address TAB
// name" line per member, by address. --owner takes comma-separated
// addresses; a list counts when one of them (ignoring case) is among its
// owners. A missing or not-owned NAME fails, or with --check-exist prints
// nothing and succeeds.
// Options are recognised only in this order and only before NAME.
//
// With mailweb's Mailman plugin each of these is one REST request (two with
// --members); without it, one or two per list. --check-exist then says so in
// a "note: " line on standard error, which the site's deep health check shows.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checks.h"
#include "common/engine_config.h"
#include "list_fields.h"
#include "mailman.h"
#include "plugin_client.h"

namespace {

using mailman3::RestClient;
using mailman3::RestResponse;
using platform::Status;

struct Args {
  std::optional<std::string> owner;
  bool members = false;
  bool check_exist = false;
  std::optional<std::string> name;
};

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
  if (i < argv.size() || ((a.members || a.check_exist) && !a.name)) {
    engines::Die("usage: mm-lists [--owner ADDRESSES] [--members] [--check-exist] [NAME]");
  }
  return a;
}

void DieOn(const Status& st) {
  if (!st.ok()) engines::Die(st.message());
}

// The "entries" of a collection answer, or an empty array.
nlohmann::json Entries(const RestResponse& r) {
  nlohmann::json body;
  DieOn(mailman3::ParseObject(r, &body));
  auto it = body.find("entries");
  return it != body.end() && it->is_array() ? *it : nlohmann::json::array();
}

std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The ids of the lists of the domain that one of `owners` owns.
std::set<std::string> OwnedListIds(RestClient& rest, const std::string& domain, const std::set<std::string>& owners) {
  std::set<std::string> ids;
  const std::string suffix = "." + mailman3::Lower(domain);
  for (const auto& owner : owners) {
    if (!mailman3::UsableAddress(owner)) continue;  // matches no owner
    RestResponse r;
    DieOn(rest.Get("/members/find?role=owner&subscriber=" + mailman3::Escape(owner), &r));
    if (r.status == 404) continue;
    if (!r.ok()) DieOn(mailman3::Failure("finding the lists of " + owner, r));
    for (const auto& e : Entries(r)) {
      const std::string id = Text(e, "list_id");
      if (id.size() > suffix.size() && id.ends_with(suffix)) ids.insert(id);
    }
  }
  return ids;
}

// Every list id of the domain.
std::set<std::string> AllListIds(RestClient& rest, const std::string& domain) {
  RestResponse r;
  DieOn(rest.Get("/domains/" + mailman3::Segment(domain) + "/lists", &r));
  if (r.status == 404) engines::Die("Mailman has no domain " + domain);
  if (!r.ok()) DieOn(mailman3::Failure("listing the lists", r));
  std::set<std::string> ids;
  for (const auto& e : Entries(r)) ids.insert(Text(e, "list_id"));
  return ids;
}

struct Fetched {
  bool found = false;
  mailman3::ListRecord record;
};

// The record of one list from its `config` and `owners`.
mailman3::ListRecord Record(const nlohmann::json& config, std::vector<std::string> owners) {
  std::sort(owners.begin(), owners.end());  // Mailman keeps no order of its own
  return mailman3::RecordFromConfig(config, std::move(owners));
}

// The record of one list whose owners are known; not found is no failure.
Status FetchConfig(RestClient& rest, const std::string& id, std::vector<std::string> owners, Fetched* out) {
  nlohmann::json config;
  Status st = mailman3::GetConfig(rest, id, &config, &out->found);
  if (st.ok() && out->found) out->record = Record(config, std::move(owners));
  return st;
}

// The record of one list, its owner roster read on its own; not found is no
// failure.
Status FetchList(RestClient& rest, const std::string& id, Fetched* out) {
  nlohmann::json config;
  Status st = mailman3::GetConfig(rest, id, &config, &out->found);
  if (!st.ok() || !out->found) return st;
  std::vector<mailman3::RosterEntry> owners;
  st = mailman3::GetRoster(rest, id, "owner", &owners);
  if (!st.ok()) return st;
  std::vector<std::string> addresses;
  for (const auto& o : owners) addresses.push_back(o.email);
  out->record = Record(config, std::move(addresses));
  return Status::OK();
}

// The owners of every list, in one request rather than one per list: list
// id -> addresses.
std::map<std::string, std::vector<std::string>> AllOwners(RestClient& rest) {
  RestResponse r;
  DieOn(rest.Get("/members/find?role=owner", &r));
  std::map<std::string, std::vector<std::string>> out;
  if (r.status == 404) return out;
  if (!r.ok()) DieOn(mailman3::Failure("reading the lists' owners", r));
  for (const auto& e : Entries(r)) out[Text(e, "list_id")].push_back(Text(e, "email"));
  return out;
}

bool OwnedBy(const mailman3::ListRecord& r, const std::set<std::string>& wanted) {
  return std::any_of(r.owners.begin(), r.owners.end(),
                     [&](const std::string& o) { return wanted.count(mailman3::Lower(o)) > 0; });
}

// The lists through Mailman's standard resources: one request for the ids,
// then each list's config (and, for an owner's lists, its owner roster).
std::vector<mailman3::ListRecord> FetchLists(RestClient& rest, const mailman3::Settings& settings,
                                             const std::set<std::string>* wanted) {
  const std::set<std::string> id_set =
      wanted != nullptr ? OwnedListIds(rest, settings.domain, *wanted) : AllListIds(rest, settings.domain);
  const std::vector<std::string> ids(id_set.begin(), id_set.end());
  // Every list: the owners of all lists in one request. An owner's lists:
  // their rosters one by one, which scales with the owner, not the site.
  const bool all = wanted == nullptr && !ids.empty();
  const auto owners = all ? AllOwners(rest) : std::map<std::string, std::vector<std::string>>();
  std::vector<Fetched> lists(ids.size());
  mailman3::BoundedResult r = mailman3::RunBounded(settings, ids.size(), [&](RestClient& client, size_t i) {
    if (!all) return FetchList(client, ids[i], &lists[i]);
    auto it = owners.find(ids[i]);
    return FetchConfig(client, ids[i], it == owners.end() ? std::vector<std::string>() : it->second, &lists[i]);
  });
  DieOn(r.first);
  std::vector<mailman3::ListRecord> out;
  for (auto& f : lists) {
    if (f.found) out.push_back(std::move(f.record));
  }
  return out;
}

void Write(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    engines::Die("cannot write standard output");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  const mailman3::Settings settings = mailman3::LoadSettingsOrDie();
  RestClient rest(settings);
  std::set<std::string> wanted;
  if (args.owner) {
    for (const auto& o : mailman3::SplitCommas(*args.owner)) wanted.insert(mailman3::Lower(o));
  }

  if (args.name) {
    const std::string& name = *args.name;
    const std::string id = mailman3::ListId(name, settings.domain);
    Fetched one;
    bool absent = settings.plugin.empty();
    // A name that Mailman could not hold is simply not there.
    const bool plausible = !name.empty() && name.find_first_of("/@ \t\r\n") == std::string::npos;
    if (plausible) {
      DieOn(mailman3::PluginList(rest, settings, id, &one.record, &one.found, &absent));
      if (absent) DieOn(FetchList(rest, id, &one));
    }
    if (args.check_exist && absent) std::fprintf(stderr, "%s\n", mailman3::PluginAbsentNote(settings).c_str());
    const bool ours = one.found && (!args.owner || OwnedBy(one.record, wanted));
    if (!ours) {
      if (args.check_exist) return 0;
      engines::Die(args.owner ? "no such list, or not owned by " + *args.owner + ": " + name : "no such list: " + name);
    }
    std::string out = mailman3::ListLine(one.record);
    if (args.members) {
      std::vector<mailman3::RosterEntry> members;
      bool found = true;
      if (!absent) DieOn(mailman3::PluginRoster(rest, settings, id, "member", &members, &found, &absent));
      if (absent) DieOn(mailman3::GetRoster(rest, id, "member", &members));
      if (!found) engines::Die("no such list: " + name);  // deleted meanwhile
      // Mailman's roster order is not the order of subscription; by address is at least stable.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return mailman3::Lower(a.email) < mailman3::Lower(b.email);
      });
      out.reserve(out.size() + members.size() * 48);
      for (const auto& m : members) out += mailman3::OneLine(m.email) + "\t" + mailman3::OneLine(m.display_name) + "\n";
    }
    Write(out);
    return 0;
  }

  std::vector<mailman3::ListRecord> records;
  bool absent = false;
  DieOn(mailman3::PluginLists(rest, settings, args.owner ? &wanted : nullptr, &records, &absent));
  if (absent) records = FetchLists(rest, settings, args.owner ? &wanted : nullptr);
  if (args.owner) {
    std::erase_if(records, [&](const mailman3::ListRecord& r) { return !OwnedBy(r, wanted); });
  }
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::pair(mailman3::Lower(a.name), a.name) < std::pair(mailman3::Lower(b.name), b.name);
  });
  std::string out;
  for (const auto& r : records) out += mailman3::ListLine(r);
  Write(out);
  return 0;
}
