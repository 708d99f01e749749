// mm-members NAME < lines
//
// Changes the members of the list NAME, one input line each:
//   "+ADDRESS\tNAME"  subscribe (an address already subscribed, in any case,
//                     is kept as it is)
//   "-ADDRESS"        unsubscribe (an address not subscribed is no error)
// Empty input changes nothing.
//
// Every line is checked before anything changes. With mailweb's Mailman
// plugin the changes go in batches of up to 500 lines, removals first, each
// batch one request and one transaction of Mailman's; without it removals
// go in one request and additions one request each, a few at a time. When a
// change fails, the first line of standard error says how many were made
// and that the rest were not. A name given for an address becomes that address's name in Mailman,
// which keeps one name per address for all its lists; an empty name leaves
// the stored one.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "common/engine_config.h"
#include "mailman.h"
#include "plugin_client.h"

namespace {

using mailman3::RestClient;
using mailman3::RestResponse;
using platform::Status;

struct Addition {
  std::string email;
  std::string name;
};

struct Changes {
  std::vector<Addition> additions;
  std::vector<std::string> removals;
};

Changes ParseOrDie(const std::string& input) {
  Changes c;
  size_t number = 0;
  for (size_t start = 0; start < input.size();) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string_view line(input.data() + start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::string_view body = line.substr(1);
    if (line[0] == '+') {
      const size_t tab = body.find('\t');
      const std::string_view address = body.substr(0, tab);
      std::string name(tab == std::string_view::npos ? std::string_view() : body.substr(tab + 1));
      for (char& ch : name) ch = ch == '\t' ? ' ' : ch;  // a tab would split the member line
      mailman3::CheckAddressOrDie(address, "member");
      mailman3::CheckTextOrDie(name, "a member's name");
      c.additions.push_back({std::string(address), std::move(name)});
    } else if (line[0] == '-') {
      mailman3::CheckAddressOrDie(body, "member");
      c.removals.emplace_back(body);
    } else {
      engines::Die("input line " + std::to_string(number) + " begins with neither \"+\" nor \"-\"");
    }
  }
  return c;
}

// Gives the address `a.email` the name `a.name`; needed for an address that
// Mailman knew before, which keeps its old name when subscribed.
Status NameAddress(RestClient& rest, const Addition& a) {
  RestResponse r;
  Status st = rest.Patch("/addresses/" + mailman3::Segment(a.email), {{"display_name", a.name}}, &r);
  if (!st.ok()) return st;
  if (!r.ok()) return mailman3::Failure("naming the address " + a.email, r);
  return Status::OK();
}

Status Subscribe(RestClient& rest, const std::string& id, const Addition& a, bool poster) {
  RestResponse r;
  Status st = rest.Post("/members",
                        {{"list_id", id},
                         {"subscriber", a.email},
                         {"display_name", a.name},
                         {"pre_verified", "true"},
                         {"pre_confirmed", "true"},
                         {"pre_approved", "true"},
                         {"send_welcome_message", "false"}},
                        &r);
  if (!st.ok()) return st;
  if (r.status == 409) return Status::OK();  // subscribed meanwhile: kept as it is
  if (r.status != 201) {
    if (r.ok()) return Status::Error("the subscription of " + a.email + " is pending in Mailman");
    return mailman3::Failure("subscribing " + a.email, r);
  }
  if (!poster) return Status::OK();
  // A poster who is a member needs "accept" of their own under the posters rule.
  const std::string member_id = r.location.substr(r.location.rfind('/') + 1);
  return mailman3::SetModeration(rest, member_id, "accept");
}

std::string ReadStandardInput() {
  std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (std::cin.bad()) engines::Die("cannot read standard input");
  return input;
}

void DieOn(const Status& st) {
  if (!st.ok()) engines::Die(st.message());
}

// The changes through the plugin, batch by batch. False, having changed
// nothing, when Mailman has no plugin.
bool ChangeThroughPlugin(RestClient& rest, const mailman3::Settings& settings, const std::string& name,
                         const std::string& id, const Changes& changes) {
  std::vector<std::string> removals;
  std::set<std::string> seen;
  for (const auto& e : changes.removals) {
    if (seen.insert(mailman3::Lower(e)).second) removals.push_back(mailman3::Lower(e));
  }
  std::vector<std::string> additions;
  seen.clear();
  for (const auto& a : changes.additions) {
    if (seen.insert(mailman3::Lower(a.email)).second) additions.push_back(a.email + "\t" + a.name);
  }
  if (removals.empty() && additions.empty()) {
    mailman3::ListRecord record;
    bool found = false, absent = false;
    DieOn(mailman3::PluginList(rest, settings, id, &record, &found, &absent));
    if (!absent && !found) engines::Die("no such list: " + name);
    return !absent;
  }
  size_t removed = 0, added = 0;  // lines of the batches that took effect
  while (removed < removals.size() || added < additions.size()) {
    const size_t take_removals = std::min(removals.size() - removed, mailman3::kPluginBatch);
    const size_t take_additions =
        std::min(additions.size() - added, mailman3::kPluginBatch - take_removals);
    const std::vector<std::string> batch_removals(removals.begin() + removed,
                                                  removals.begin() + removed + take_removals);
    const std::vector<std::string> batch_additions(additions.begin() + added,
                                                   additions.begin() + added + take_additions);
    mailman3::MemberChangeCounts counts;
    bool found = false, absent = false;
    Status st = mailman3::PluginChangeMembers(rest, settings, id, batch_additions, batch_removals, &counts,
                                              &found, &absent);
    if (st.ok() && absent) {
      if (removed == 0 && added == 0) return false;
      st = Status::Error("Mailman's plugin is gone");
    }
    if (st.ok() && !found) {
      if (removed == 0 && added == 0) engines::Die("no such list: " + name);
      st = Status::Error("the list is gone");
    }
    if (!st.ok()) {
      if (removed < removals.size()) {
        engines::Die("only " + std::to_string(removed) + " of " + std::to_string(removals.size()) +
                     " members were removed and none of the " + std::to_string(additions.size()) +
                     " new members were added, the rest were not: " + st.message());
      }
      engines::Die("only " + std::to_string(added) + " of " + std::to_string(additions.size()) +
                   " new members were added, the rest were not: " + st.message());
    }
    removed += take_removals;
    added += take_additions;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) engines::Die("usage: mm-members NAME");
  const std::string name = argv[1];
  const Changes changes = ParseOrDie(ReadStandardInput());
  const mailman3::Settings settings = mailman3::LoadSettingsOrDie();
  RestClient rest(settings);

  const bool plausible = !name.empty() && name.find_first_of("/@ \t\r\n") == std::string::npos;
  if (!plausible) engines::Die("no such list: " + name);
  const std::string id = mailman3::ListId(name, settings.domain);
  if (ChangeThroughPlugin(rest, settings, name, id, changes)) return 0;
  nlohmann::json config;
  bool found = false;
  DieOn(mailman3::GetConfig(rest, id, &config, &found));
  if (!found) engines::Die("no such list: " + name);

  if (!changes.removals.empty()) {
    mailman3::Form form;
    std::set<std::string> seen;
    for (const auto& e : changes.removals) {
      if (seen.insert(mailman3::Lower(e)).second) form.emplace_back("emails", mailman3::Lower(e));
    }
    RestResponse r;
    DieOn(rest.Delete(mailman3::ListPath(id) + "/roster/member", form, &r));
    if (!r.ok()) DieOn(mailman3::Failure("removing members of " + name + " (none were removed)", r));
  }
  if (changes.additions.empty()) return 0;

  std::vector<mailman3::RosterEntry> members;
  DieOn(mailman3::GetRoster(rest, id, "member", &members));
  std::set<std::string> skip;
  for (const auto& m : members) skip.insert(mailman3::Lower(m.email));
  std::vector<Addition> todo;
  for (const auto& a : changes.additions) {
    if (skip.insert(mailman3::Lower(a.email)).second) todo.push_back(a);
  }
  std::set<std::string> posters;
  auto accepted = config.find("accept_these_nonmembers");
  if (accepted != config.end() && accepted->is_array()) {
    for (const auto& p : *accepted) {
      if (p.is_string()) posters.insert(mailman3::Lower(p.get<std::string>()));
    }
  }

  mailman3::BoundedResult r = mailman3::RunBounded(settings, todo.size(), [&](RestClient& client, size_t i) {
    return Subscribe(client, id, todo[i], posters.count(mailman3::Lower(todo[i].email)) > 0);
  });
  if (!r.first.ok()) {
    engines::Die("only " + std::to_string(r.done) + " of " + std::to_string(todo.size()) +
                 " new members were added, the rest were not: " + r.first.message());
  }

  // Names of addresses Mailman knew before: one roster read, then only the
  // addresses whose name differs (rather than a lookup per address).
  std::map<std::string, std::string> named;  // address in lower case -> name
  for (const auto& a : todo) {
    if (!a.name.empty()) named[mailman3::Lower(a.email)] = a.name;
  }
  if (named.empty()) return 0;
  DieOn(mailman3::GetRoster(rest, id, "member", &members));
  std::vector<Addition> rename;
  for (const auto& m : members) {
    auto it = named.find(mailman3::Lower(m.email));
    if (it != named.end() && m.display_name != it->second) rename.push_back({m.email, it->second});
  }
  r = mailman3::RunBounded(settings, rename.size(),
                           [&](RestClient& client, size_t i) { return NameAddress(client, rename[i]); });
  if (!r.first.ok()) {
    engines::Die("all " + std::to_string(todo.size()) + " new members were added, but " +
                 std::to_string(rename.size() - r.done) + " kept their old names: " + r.first.message());
  }
  return 0;
}
