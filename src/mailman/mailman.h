#pragma once
// The adapter to the list backend commands mm-lists, mm-create, mm-config,
// mm-delete and mm-members: argument lists and input lines out, list records
// back.
//
//   std::vector<models::MList> lists;
//   platform::Status s = mailman::Lists(config, "a@example.ac.jp,b@example.ac.jp", &lists);
//   if (!s.ok()) return platform::ActionResult::Error(s.message());
//
// Every operation runs its commands through proc::Run on the calling
// thread, one at a time, and keeps nothing between calls, so any number of
// threads may call it at once. A failed command (it could not start, or
// ended with a status other than 0) is logged once by the runner and
// returned with the runner's text, for example
// "mm-lists failed: exit status 1: <first line of standard error>"; a
// malformed list line is logged here and fails the call likewise. Nothing
// is retried or undone.
//
// Arguments taken from users (list names, owner values, addresses) are
// passed as data; the commands never read them as options.

#include <optional>
#include <string_view>
#include <vector>

#include "models/mlist.h"
#include "platform/config.h"
#include "platform/status.h"

namespace mailman {

// The lists owned by one of the comma-separated addresses of `owner`
// ("mm-lists --owner OWNER"; whatever `owner` holds, it is only ever an
// owner). Fills `*out` in the command's order; on failure `*out` is left
// empty. Reads mlist.post_size_limit for lists without a size limit.
platform::Status Lists(const platform::Config& config, std::string_view owner, std::vector<models::MList>* out);

// Every list ("mm-lists"), otherwise as Lists.
platform::Status AllLists(const platform::Config& config, std::vector<models::MList>* out);

// One list: "mm-lists [--owner OWNER] [--members] [--check-exist] NAME".
// `*out` is the list (with Members when `with_members`), or nullopt when the
// command printed nothing: no such list, or none of `owner` owns it.
platform::Status List(const platform::Config& config, std::string_view mlname, std::string_view owner,
                      bool with_members, bool check_exist, std::optional<models::MList>* out);

// One list whoever owns it ("mm-lists [--check-exist] NAME"), without its
// members; otherwise as List.
platform::Status AnyOwnersList(const platform::Config& config, std::string_view mlname, bool check_exist,
                               std::optional<models::MList>* out);

// "mm-create NAME OWNERS CREATED_BY": OWNERS are the owners' addresses
// joined by ",".
platform::Status Create(const models::MList& mlist);

// "mm-config NAME DISPLAY DESCRIPTION OWNERS POSTERS SIZE POST_FROM REPLY_TO",
// all eight always present; addresses joined by ",", SIZE in decimal.
platform::Status Config(const models::MList& mlist);

// "mm-delete --archives NAME": the list and its archives.
platform::Status Delete(const models::MList& mlist);

// "mm-members NAME" with one line "+ADDRESS\tNAME\n" per member, in order.
// Logs "Subscribe: NAME: ADDRESS" at info level for each before the run.
platform::Status MembersSubscribe(const models::MList& mlist, const std::vector<models::MMember>& members);

// "mm-members NAME" with one line "-ADDRESS\n" per member, in order.
// Logs "Unsubscribe: NAME: ADDRESS" at info level for each before the run.
platform::Status MembersUnsubscribe(const models::MList& mlist, const std::vector<models::MMember>& members);

}  // namespace mailman
