/*
 * Builds and writes the change records. Record stamps a ChangeDetail with the time, the session
 * uid, the client address, the kind and the lower-cased list name, then hands it to the state
 * store together with a purge bound derived from the retention setting. The list, forward and
 * members helpers turn before and after states into a ChangeDetail by flattening settings into
 * ordered key and value pairs and diffing them by position. The reverse helpers compute the undo
 * of a member change against the list's current members, comparing addresses in ASCII lower case.
 */
#include "controllers/history.h"

#include <fmt/printf.h>

#include <chrono>
#include <set>
#include <utility>

#include "platform/client_address.h"
#include "controllers/session_user.h"
#include "platform/log.h"
#include "platform/text.h"

namespace controllers {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

std::string Emails(const std::vector<models::MMember>& members) {
  std::vector<std::string> emails;
  emails.reserve(members.size());
  for (const auto& m : members) emails.push_back(m.Email);
  return platform::Join(emails, ", ");
}

// A list's settings as the history names them, in the order pages show them.
std::vector<std::pair<std::string, std::string>> ListSettings(const std::optional<models::MList>& m) {
  // A missing list yields the same keys with empty values, so Differing still pairs them up and a
  // creation shows every setting as changed from "".
  if (!m) {
    return {{"display", ""}, {"description", ""}, {"owners", ""},         {"posters", ""},
            {"post_from", ""}, {"reply_to", ""},  {"post_size_limit", ""}};
  }
  // These keys must stay in the same order as the empty list above, because Differing compares by
  // index.
  return {{"display", m->Display},   {"description", m->Description},
          {"owners", Emails(m->Owners)}, {"posters", Emails(m->Posters)},
          {"post_from", m->PostFrom}, {"reply_to", m->ReplyTo},
          {"post_size_limit", std::to_string(m->PostSizeLimit)}};
}

std::vector<std::pair<std::string, std::string>> ForwardSettings(const models::Forward& f) {
  std::vector<std::string> mobiles;
  for (const auto& m : f.MobileAddresses) mobiles.push_back(fmt::sprintf("%s (%d文字)", m.Email, m.SizeMax));
  return {{"local", f.Local ? "true" : "false"},
          {"addresses", platform::Join(f.Addresses, ", ")},
          {"mobile", platform::Join(mobiles, ", ")}};
}

// Every key whose value differs, old and new side by side (both lists hold
// the same keys in the same order).
std::vector<models::SettingChange> Differing(const std::vector<std::pair<std::string, std::string>>& before,
                                             const std::vector<std::pair<std::string, std::string>>& after) {
  std::vector<models::SettingChange> changes;
  // Entries are compared by position only, and extra entries on the longer side are ignored. The
  // key reported is the one from after.
  for (size_t i = 0; i < after.size() && i < before.size(); ++i) {
    if (before[i].second != after[i].second) changes.push_back({after[i].first, before[i].second, after[i].second});
  }
  return changes;
}

}  // namespace

int64_t RetentionDays(const platform::Config& config) {
  return config.IntOr("history.retention_days", kDefaultRetentionDays);
}

ChangeHistory::ChangeHistory(platform::StateStore& store, Clock clock) : store_(store), clock_(std::move(clock)) {}

int64_t ChangeHistory::Now() const {
  // A clock given at construction replaces the system clock entirely.
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void ChangeHistory::Record(const platform::RequestContext& c, std::string_view kind, std::string_view list,
                           const models::ChangeDetail& detail) const {
  platform::ChangeRecord record;
  record.at = Now();
  record.uid = SessionUid(c);
  record.address = platform::ClientAddress(c.request, c.config);
  record.kind = std::string(kind);
  record.list = platform::AsciiLower(list);
  record.detail = models::EncodeChangeDetail(detail);
  const int64_t days = RetentionDays(c.config);
  // A retention too long to count in seconds keeps everything.
  const int64_t purge_before = days > 0 && days < record.at / kSecondsPerDay ? record.at - days * kSecondsPerDay : 0;
  // The failure is only logged, so the caller's completed change is never reported as an error.
  if (platform::Status s = store_.RecordChange(record, purge_before, nullptr); !s.ok()) {
    platform::log::Error("change history: the change (%s %s by uid %s) was made but not recorded: %s", record.kind,
                         record.list, record.uid, s.message());
  }
}

models::ChangeDetail MembersChange(const std::vector<models::MMember>& sub,
                                   const std::vector<models::MMember>& unsub) {
  return models::ChangeDetail{sub, unsub, {}};
}

models::ChangeDetail ListChange(const std::optional<models::MList>& before, const std::optional<models::MList>& after) {
  models::ChangeDetail detail;
  detail.settings = Differing(ListSettings(before), ListSettings(after));
  // Only a creation, where before is absent and after is present, lists members as added. A
  // deletion lists no removed members.
  if (!before && after) detail.added = after->Members;
  return detail;
}

models::ChangeDetail ForwardChange(const std::optional<models::Forward>& before, const models::Forward& after) {
  models::ChangeDetail detail;
  const auto new_settings = ForwardSettings(after);
  if (before) {
    detail.settings = Differing(ForwardSettings(*before), new_settings);
  } else {
    // With unreadable old settings, each setting appears as changed from an empty value.
    for (const auto& [key, value] : new_settings) detail.settings.push_back({key, "", value});
  }
  return detail;
}

std::string SettingLabel(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> kLabels[] = {
      {"display", "名称"},
      {"description", "説明"},
      {"owners", "管理者"},
      {"posters", "投稿を許可するアドレス"},
      {"post_from", "投稿できる人"},
      {"reply_to", "返信先"},
      {"post_size_limit", "投稿メールサイズ制限 (MB)"},
      {"local", "メールをサーバーに残す"},
      {"addresses", "転送先"},
      {"mobile", "転送先(モバイル)"},
  };
  // This is a linear scan of the small table, and a key not in it is returned as it is.
  for (const auto& [k, label] : kLabels) {
    if (k == key) return std::string(label);
  }
  return std::string(key);
}

std::string KindLabel(std::string_view kind) {
  if (kind == kKindCreate) return "作成";
  if (kind == kKindMembers) return "会員の変更";
  if (kind == kKindConfig) return "設定の変更";
  if (kind == kKindDelete) return "削除";
  if (kind == kKindForward) return "転送設定の変更";
  // An unknown kind is shown raw.
  return std::string(kind);
}

MembersReverse ReverseMembersChange(const models::ChangeDetail& change, const std::vector<models::MMember>& current) {
  std::set<std::string, std::less<>> now;
  for (const auto& m : current) now.insert(platform::AsciiLower(m.Email));
  MembersReverse reverse;
  std::set<std::string, std::less<>> taken;
  // A removed member comes back only if the address is not a member now. The taken set drops
  // repeats of the same lower-cased address, so the first occurrence and its name win.
  for (const auto& m : change.removed) {
    const std::string key = platform::AsciiLower(m.Email);
    if (now.count(key) == 0 && taken.insert(key).second) reverse.add.push_back(m);
  }
  std::set<std::string, std::less<>> added;
  for (const auto& m : change.added) added.insert(platform::AsciiLower(m.Email));
  // Iterating over current means the removal uses the list's own entry, with its case and name. An
  // added address that has since left the list is skipped.
  for (const auto& m : current) {
    if (added.count(platform::AsciiLower(m.Email)) > 0) reverse.remove.push_back(m);
  }
  return reverse;
}

std::string ReversedMemberText(const std::vector<models::MMember>& current, const MembersReverse& reverse) {
  std::set<std::string, std::less<>> removed;
  for (const auto& m : reverse.remove) removed.insert(platform::AsciiLower(m.Email));
  std::string text;
  auto line = [&text](const models::MMember& m) {
    text += m.Email;
    if (!m.Name.empty()) text += " " + m.Name;
    text += '\n';
  };
  // The current order is kept with the removals left out, and the restored members are appended.
  // For example, current a and b with b removed and c added gives "a\nc\n".
  for (const auto& m : current) {
    if (removed.count(platform::AsciiLower(m.Email)) == 0) line(m);
  }
  for (const auto& m : reverse.add) line(m);
  return text;
}

}  // namespace controllers
