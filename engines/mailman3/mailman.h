#pragma once
// The REST calls that the Mailman 3 commands share: finding a list, its
// rosters, owners, and keeping members' moderation in step with the posters.
//
// Every function returns an error Status whose text is a reason for users
// ("Mailman: HTTP 400: ..." or "cannot reach Mailman at ..."). Functions
// that take a RestClient use it on the calling thread; RunBounded makes its
// own clients, one per worker thread.

#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "rest_client.h"
#include "settings.h"

namespace mailman3 {

// One entry of a roster (owners or members).
struct RosterEntry {
  std::string email;
  std::string display_name;
  std::string member_id;
  std::string moderation_action;  // "" when the member has none of its own
};

// Mailman's list id for `name` in `domain`: "name.domain", lower case.
std::string ListId(std::string_view name, std::string_view domain);
// "/lists/<list id>" with the id escaped.
std::string ListPath(std::string_view list_id);

// A failure "<what>: HTTP <status>: <Mailman's reason>".
platform::Status Failure(std::string_view what, const RestResponse& response);

// Parses a response body; an error when it is not a JSON object.
platform::Status ParseObject(const RestResponse& response, nlohmann::json* out);

// The objects of a collection answer's "entries" (none when it has none).
std::vector<const nlohmann::json*> EntriesOf(const nlohmann::json& body);
// One roster entry as Mailman's roster and our plugin name its fields.
RosterEntry RosterEntryOf(const nlohmann::json& entry);

// The list's config resource; *found is false (and the Status OK) when
// Mailman has no such list.
platform::Status GetConfig(RestClient& rest, std::string_view list_id, nlohmann::json* config, bool* found);

// The roster of `role` ("owner" or "member") in Mailman's order.
platform::Status GetRoster(RestClient& rest, std::string_view list_id, std::string_view role,
                           std::vector<RosterEntry>* out);

// Makes `email` an owner of the list (already one counts as success).
platform::Status AddOwner(RestClient& rest, std::string_view list_id, std::string_view email);

// Ends the membership `member_id` (any role).
platform::Status RemoveMembership(RestClient& rest, std::string_view member_id);

// Sets a member's own moderation action; "" clears it (the list's default
// applies again).
platform::Status SetModeration(RestClient& rest, std::string_view member_id, std::string_view action);

// What RunBounded did.
struct BoundedResult {
  size_t done = 0;         // tasks that succeeded
  size_t started = 0;      // tasks begun (the rest were never started)
  platform::Status first;  // the first failure, OK when none
};

// Runs task(client, i) for i in [0, count) on at most settings.concurrency
// threads, each with a RestClient of its own. After the first failure no
// further task starts; tasks already running finish.
BoundedResult RunBounded(const Settings& settings, size_t count,
                         const std::function<platform::Status(RestClient&, size_t)>& task);

// Keeps members' own moderation in step with the posters (addresses in lower
// case): a member who is a poster gets "accept" (otherwise the posters rule,
// which rejects members, would reject them); a member who is not a poster
// and has "accept" gets it cleared. Other actions a moderator set are kept.
platform::Status SyncModeration(const Settings& settings, const std::vector<RosterEntry>& members,
                                const std::set<std::string>& posters);

}  // namespace mailman3
