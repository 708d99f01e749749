#pragma once
// The eleven fields of a list line and how each maps to Mailman 3.
//
//  name         <- list_name (Mailman keeps names in lower case)
//  domain       <- mail_host
//  display      <- display_name
//  description  <- description
//  owners       <- the owner roster
//  posters      <- accept_these_nonmembers (stored in lower case: Mailman
//                  compares them as exact strings)
//  size         <- max_message_size: megabytes here, kilobytes in Mailman,
//                  0 = no limit there
//  who may post <- default_member_action and default_nonmember_action
//  reply-to     <- reply_goes_to_list: no_munging = none, point_to_list =
//                  list, other values passed through as Mailman's words
//  created by   <- linked_newsgroup holding "mailweb-created-by:" and the
//                  creator (Mailman reads that field only for its news
//                  gateway, which this site never turns on, and no list
//                  page shows it); empty for lists made elsewhere
//  created      <- created_at (naive UTC) as local "YYYY-MM-DD HH:MM:SS"
//
// Pure functions; thread-safe.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mailman3 {

// Mailman's max_message_size for a limit of `megabytes`.
int64_t KilobytesFromMegabytes(int64_t megabytes);
// The limit in whole megabytes for Mailman's `kilobytes`, rounded up so that
// a limit stays a limit; 0 (no limit) and below give 0.
int64_t MegabytesFromKilobytes(int64_t kilobytes);

// The moderation actions that carry a posting policy.
struct PostActions {
  std::string member;
  std::string nonmember;
};
// "any", "members" or "posters" -> the actions; false for other words.
bool ActionsForPostFrom(std::string_view post_from, PostActions* out);
// The policy that Mailman's actions amount to: non-members accepted ->
// "any"; otherwise members accepted (or deferred to the later rules) ->
// "members"; otherwise "posters".
std::string PostFromOf(std::string_view member_action, std::string_view nonmember_action);

// "none" -> no_munging, "list" -> point_to_list, and Mailman's own words
// unchanged; false for anything else.
bool MungingForReplyTo(std::string_view reply_to, std::string* out);
std::string ReplyToOf(std::string_view munging);

// linked_newsgroup's value that records `created_by`, and back ("" when the
// value is not one of ours).
std::string NewsgroupForCreatedBy(std::string_view created_by);
std::string CreatedByOf(std::string_view linked_newsgroup);

// "2026-12-15T09:27:00.511698" (UTC) -> local "2026-12-15 18:27:00";
// "" when the text is not such a time.
std::string LocalTimeOf(std::string_view created_at);

// One list as the list line carries it.
struct ListRecord {
  std::string name, domain, display, description;
  std::vector<std::string> owners, posters;
  int64_t size_mb = 0;
  std::string post_from, reply_to, created_by, created;
};

// The record for a list's config resource and its owners' addresses.
ListRecord RecordFromConfig(const nlohmann::json& config, std::vector<std::string> owners);

// The eleven tab-separated fields and a line feed; control characters in
// values from Mailman become blanks so the line stays one line.
std::string ListLine(const ListRecord& record);

}  // namespace mailman3
