#pragma once
// The change history of the site: every change made through it (a list
// created, its members or settings changed, a list deleted, a user's
// forwarding changed) is kept in the state store with who made it, when,
// from which client address, and what changed.
//
//   // after the backend command succeeded:
//   history.Record(c, kKindMembers, mlist.Name, MembersChange(d.sub, d.unsub));
//
// A change is recorded only after it was made: a failed change is no
// history. A record that cannot be written never turns the done change into
// an error for the user; it is logged at error level instead (the change
// happened, only its record is missing).
//
//   history.retention_days = 400    records older than this are purged
//                                   whenever a record is written; 0: kept
//
// Thread-safe: the store is, and the rest is read only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/change_detail.h"
#include "models/forward.h"
#include "models/mlist.h"
#include "platform/config.h"
#include "platform/context.h"
#include "platform/state_store.h"

namespace controllers {

inline constexpr std::string_view kKindCreate = "create";
inline constexpr std::string_view kKindMembers = "members";
inline constexpr std::string_view kKindConfig = "config";
inline constexpr std::string_view kKindDelete = "delete";
inline constexpr std::string_view kKindForward = "forward";

inline constexpr int64_t kDefaultRetentionDays = 400;

// history.retention_days; 0 or less keeps every record.
int64_t RetentionDays(const platform::Config& config);

class ChangeHistory {
 public:
  // Unix seconds now; tests give their own.
  using Clock = std::function<int64_t()>;

  // `store` must outlive the history. An empty clock reads the system clock.
  explicit ChangeHistory(platform::StateStore& store, Clock clock = {});

  // Records a change made by the signed-in user of `c` (auth_uid) from the
  // client address of `c`'s request: `kind` one of the kinds above, `list`
  // the list's name (kept in lower case; empty for forwarding). Logs a
  // store failure at error level and returns.
  void Record(const platform::RequestContext& c, std::string_view kind, std::string_view list,
              const models::ChangeDetail& detail) const;

  platform::StateStore& store() const { return store_; }
  int64_t Now() const;

 private:
  platform::StateStore& store_;
  const Clock clock_;
};

// ---- What a change changed ------------------------------------------------

// Members added (`sub`, as typed) and removed (`unsub`, as the list had them).
models::ChangeDetail MembersChange(const std::vector<models::MMember>& sub,
                                   const std::vector<models::MMember>& unsub);

// The settings of a list that differ between `before` and `after`; a missing
// side (a list created, or deleted) counts as all settings empty. With
// `after` given and created, also its first members as added.
models::ChangeDetail ListChange(const std::optional<models::MList>& before, const std::optional<models::MList>& after);

// The forwarding settings that differ; `before` nullopt (they could not be
// read) gives every setting with an empty old value.
models::ChangeDetail ForwardChange(const std::optional<models::Forward>& before, const models::Forward& after);

// The words a history page shows for a setting's key ("owners" -> "管理者");
// the key itself for one it does not know.
std::string SettingLabel(std::string_view key);
// The words for a kind of change ("members" -> "会員の変更").
std::string KindLabel(std::string_view kind);

// ---- Undo of a member change -----------------------------------------------

// The reverse of a member change against the members a list has now
// (addresses compared ignoring ASCII case): `add` the removed members that
// are not members now, with their names; `remove` the added members that
// still are, as the list has them now.
struct MembersReverse {
  std::vector<models::MMember> add;
  std::vector<models::MMember> remove;
};
MembersReverse ReverseMembersChange(const models::ChangeDetail& change, const std::vector<models::MMember>& current);

// The member text (one "address name" line each) of `current` without
// `reverse.remove` and with `reverse.add` after it: what the member page
// would post to make the reverse change.
std::string ReversedMemberText(const std::vector<models::MMember>& current, const MembersReverse& reverse);

}  // namespace controllers
