#pragma once
// The engine's side of mailweb's Mailman plugin (plugin/mailweb_mailman3):
// an owner's lists, all lists of the domain, one list, a roster and a batch
// of member changes, each in one REST request under
// <url>/plugins/<settings.plugin>/.
//
//   bool absent = false;
//   std::vector<ListRecord> lists;
//   Status st = PluginLists(rest, settings, &owners, &lists, &absent);
//   if (st.ok() && absent) { ...ask Mailman's standard resources... }
//
// Every function sets *absent (and returns OK) when Mailman has no such
// plugin, or settings.plugin is empty: the plugin never answers 404 itself,
// so a 404 always means it is not there. Otherwise an error Status is a
// reason for users, as in mailman.h. Same threading as RestClient.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "list_fields.h"
#include "mailman.h"
#include "rest_client.h"
#include "settings.h"

namespace mailman3 {

// Member changes the plugin takes in one request: more would keep one
// request busy longer than the timeout allows for (about 5 ms each).
inline constexpr size_t kPluginBatch = 500;

// The lists of settings.domain, sorted by list id; only those one of
// `owners` (lower case) owns when owners is not null.
platform::Status PluginLists(RestClient& rest, const Settings& settings, const std::set<std::string>* owners,
                             std::vector<ListRecord>* out, bool* absent);

// One list; *found is false when Mailman has no such list.
platform::Status PluginList(RestClient& rest, const Settings& settings, std::string_view list_id, ListRecord* out,
                            bool* found, bool* absent);

// The roster of `role` ("member" or "owner"), as GetRoster gives it;
// *found is false when Mailman has no such list.
platform::Status PluginRoster(RestClient& rest, const Settings& settings, std::string_view list_id,
                              std::string_view role, std::vector<RosterEntry>* out, bool* found, bool* absent);

// What one batch of member changes did.
struct MemberChangeCounts {
  size_t added = 0;
  size_t removed = 0;
};

// Unsubscribes `removals` and then subscribes `additions` ("address TAB
// name"), at most kPluginBatch lines in all, in one transaction of
// Mailman's: on an error nothing of the batch took effect. Subscriptions
// are made as mm-members' contract says (kept when subscribed, names set,
// posters accepted); *found is false when Mailman has no such list.
platform::Status PluginChangeMembers(RestClient& rest, const Settings& settings, std::string_view list_id,
                                     const std::vector<std::string>& additions,
                                     const std::vector<std::string>& removals, MemberChangeCounts* counts,
                                     bool* found, bool* absent);

// Keeps the members' own moderation in step with the list's posters (as
// SyncModeration does), in one request.
platform::Status PluginSyncModeration(RestClient& rest, const Settings& settings, std::string_view list_id,
                                      bool* absent);

// The first line of standard error that says the engine works without the
// plugin, one request per list and per member.
std::string PluginAbsentNote(const Settings& settings);

}  // namespace mailman3
