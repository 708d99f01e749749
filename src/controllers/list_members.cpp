// Member editing: the member page (App.Members) shows a list's members as
// one text, and its post (App.MembersDo) works out who is to be added and
// who removed, confirms, and applies the difference. Members are matched by
// address ignoring case; a name is set only when a member is added.
#include <fmt/printf.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "controllers/actions.h"
#include "controllers/emails.h"
#include "controllers/form_flow.h"
#include "controllers/history.h"
#include "controllers/list_common.h"
#include "controllers/member_change_summary.h"
#include "controllers/page_values.h"
#include "mailman/mailman.h"
#include "models/validators.h"
#include "platform/log.h"
#include "platform/views.h"

namespace controllers::App {

namespace {

constexpr size_t kAddressColumn = 30;  // characters, not bytes

// Appends one line of the member text: the address filled up with blanks to
// 30 characters, a blank, the name ("%-30s %s\n" counted in characters, so
// that addresses and Japanese names line up the same way).
void AppendMemberLine(const models::MMember& m, std::string* text) {
  *text += m.Email;
  const size_t n = platform::CharacterCount(m.Email);
  if (n < kAddressColumn) text->append(kAddressColumn - n, ' ');
  *text += ' ';
  *text += m.Name;
  *text += '\n';
}

// Addresses compared ignoring ASCII case (as platform::AsciiLower does),
// without lower-cased copies.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
struct CaselessHash {
  size_t operator()(std::string_view s) const {
    size_t h = 14695981039346656037ULL;
    for (char c : s) h = (h ^ static_cast<unsigned char>(LowerChar(c))) * 1099511628211ULL;
    return h;
  }
};
struct CaselessEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    }
    return true;
  }
};

// Members by address ignoring case, in the order each address first
// appears; a later entry for an address replaces the earlier one. Points
// into the vector it was made from, which must outlive it.
class MemberMap {
 public:
  explicit MemberMap(const std::vector<models::MMember>& members) {
    index_.reserve(members.size());
    entries_.reserve(members.size());
    for (const auto& m : members) {
      auto [it, added] = index_.try_emplace(m.Email, entries_.size());
      if (added) {
        entries_.push_back(&m);
      } else {
        entries_[it->second] = &m;
      }
    }
  }

  // The position of `email` among the entries, if it is there.
  std::optional<size_t> Find(std::string_view email) const {
    auto it = index_.find(email);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  const std::vector<const models::MMember*>& Entries() const { return entries_; }

 private:
  std::unordered_map<std::string_view, size_t, CaselessHash, CaselessEqual> index_;
  std::vector<const models::MMember*> entries_;
};

struct Difference {
  std::vector<models::MMember> sub;    // typed, not yet members: address and name as typed
  std::vector<models::MMember> unsub;  // members no longer typed, as the backend reports them
};

Difference Diff(const std::vector<models::MMember>& current, const std::vector<models::MMember>& typed) {
  MemberMap now(current);
  MemberMap wanted(typed);
  std::vector<bool> kept(wanted.Entries().size(), true);
  Difference d;
  for (const models::MMember* m : now.Entries()) {
    if (std::optional<size_t> i = wanted.Find(m->Email)) {
      kept[*i] = false;  // stays as it is: another case or name typed for it changes nothing
    } else {
      d.unsub.push_back(*m);
    }
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i]) d.sub.push_back(*wanted.Entries()[i]);
  }
  return d;
}

// The first `max` addresses of `members` joined by ", ", and how many more
// there are ("a@x.jp, b@x.jp ほか 3 件").
std::string FirstAddresses(const std::vector<models::MMember>& members, size_t max = 10) {
  std::string text;
  for (size_t i = 0; i < members.size() && i < max; ++i) text += (i == 0 ? "" : ", ") + members[i].Email;
  if (members.size() > max) text += fmt::sprintf(" ほか %d 件", members.size() - max);
  return text;
}

// What a failed change did, read back from the list as it is now: a run
// that fails may still have changed the list (the batches taken before a
// timeout, the additions before the removals failed).
struct MembersOutcome {
  std::vector<models::MMember> added, not_added;      // of Difference::sub
  std::vector<models::MMember> removed, not_removed;  // of Difference::unsub
};

MembersOutcome CompareWithList(const Difference& d, const std::vector<models::MMember>& now) {
  MemberMap members(now);
  MembersOutcome o;
  for (const auto& m : d.sub) (members.Find(m.Email) ? o.added : o.not_added).push_back(m);
  for (const auto& m : d.unsub) (members.Find(m.Email) ? o.not_removed : o.removed).push_back(m);
  return o;
}

void SetMemberPageValues(RequestContext& c, const models::MList& mlist) {
  c.page_values.set("mlist", MListValue(c.router, mlist));
  c.page_values.set("nmembers", std::to_string(mlist.Members.size()));
}

}  // namespace

ActionResult Members(RequestContext& c, const std::string& mlname) {
  models::MList mlist;
  if (auto stop = LookUpOwnedList(c, mlname, true, &mlist)) return *stop;
  // A text that came back from a failed post is shown as it was posted.
  if (c.flash_in.empty()) {
    std::string text;
    text.reserve(mlist.Members.size() * (kAddressColumn + 16));
    for (const auto& m : mlist.Members) AppendMemberLine(m, &text);
    c.flash_in.insert_or_assign("membersStr", text);
  }
  SetMemberPageValues(c, mlist);
  return ActionResult::Render();
}

namespace {

// After a failed run: reads the list again, records the part that took
// effect, and goes back to the form with the typed text and what did and
// did not take effect, so that posting the same text again does the rest.
// When the list cannot be read either, what changed is unknown: the error
// page says so.
ActionResult MembersChangeFailed(RequestContext& c, const ChangeHistory& history, const models::MList& before,
                                 const Difference& d, const platform::Status& failure,
                                 const std::function<ActionResult()>& back) {
  models::MList after;
  if (LookUpOwnedList(c, before.Name, true, &after)) {
    c.flash_out.erase("error");  // the error page below says it
    return ActionResult::Failure(
        fmt::sprintf("メーリングリスト %s の会員を変更できませんでした。会員のページで現在の会員を確かめてください。",
                     before.Name),
        platform::ChangeState::kMaybe, failure.message());
  }
  const MembersOutcome o = CompareWithList(d, after.Members);
  if (!o.added.empty() || !o.removed.empty()) {
    history.Record(c, kKindMembers, before.Name, MembersChange(o.added, o.removed));
  }
  if (o.not_added.empty() && o.not_removed.empty()) {
    // The command failed after the list server had done everything (a
    // timeout on the last answer): the change is made.
    platform::log::Warn("Members: %s: the command failed, but the list shows the whole change", before.Name);
    c.flash_out.insert_or_assign("success", fmt::sprintf("メーリングリスト %s の会員を変更しました。", before.Name));
    c.flash_out.insert_or_assign("nmembers_added", std::to_string(o.added.size()));
    c.flash_out.insert_or_assign("nmembers_removed", std::to_string(o.removed.size()));
    return ActionResult::Redirect("App.Index");
  }
  platform::log::Warn("Members: %s: the change failed part way: %d of %d added, %d of %d removed", before.Name,
                      o.added.size(), d.sub.size(), o.removed.size(), d.unsub.size());
  c.validation.Add("membersStr", fmt::sprintf("会員の変更は途中で失敗しました。追加 %d 件のうち %d 件、削除 %d 件のうち "
                                              "%d 件が反映されています。",
                                              d.sub.size(), o.added.size(), d.unsub.size(), o.removed.size()));
  if (!o.added.empty()) c.validation.Add("membersStr", "反映された追加: " + FirstAddresses(o.added));
  if (!o.removed.empty()) c.validation.Add("membersStr", "反映された削除: " + FirstAddresses(o.removed));
  if (!o.not_added.empty()) c.validation.Add("membersStr", "反映されていない追加: " + FirstAddresses(o.not_added));
  if (!o.not_removed.empty()) {
    c.validation.Add("membersStr", "反映されていない削除: " + FirstAddresses(o.not_removed));
  }
  c.validation.Add("membersStr", "入力した内容はそのまま残しています。もう一度送信すると、残りだけが反映されます。");
  return back();
}

}  // namespace

ActionResult MembersDo(RequestContext& c, const ChangeHistory& history, const std::string& mlname,
                       const std::string& membersStr) {
  if (platform::IsNonEmpty(c.params, "cancel")) return ActionResult::Redirect("App.Index");

  models::MList mlist;
  if (auto stop = LookUpOwnedList(c, mlname, true, &mlist)) return *stop;
  auto back = [&] {
    return BackToForm(c, "App.Members", {{"mlname", mlname}},
                      [&](RequestContext& ctx) { SetMemberPageValues(ctx, mlist); });
  };
  // "修正する" on the confirmation page: back to the form with the text as typed.
  if (platform::IsNonEmpty(c.params, "edit")) return back();
  if (RefuseOverlongText(c, "membersStr", AddressTextCap(models::GetLimitMembers(c.config, mlist)))) return back();

  SplitEmails typed = splitEmailsStr(c.config, membersStr);
  RecordRejected(c, "membersStr", "会員に不正なメールアドレスが含まれています。(", typed.emails_invalid);
  if (c.validation.HasErrors()) return back();

  // Against the members the list has now, also on the confirmed post: the
  // confirmation page may be out of date.
  Difference d = Diff(mlist.Members, typed.members);
  if (d.sub.empty() && d.unsub.empty()) {
    c.validation.Check("membersStr", membersStr, models::ValidatorError{}).Message("会員のリストを編集してください。");
  }
  models::ValidateLimitMembers(c.config, mlist, &c.validation,
                               static_cast<int64_t>(d.sub.size()) - static_cast<int64_t>(d.unsub.size()));
  if (c.validation.HasErrors()) return back();

  if (!platform::IsNonEmpty(c.params, "confirm")) {
    SetMemberPageValues(c, mlist);
    c.page_values.set("membersStr", platform::TextValue(membersStr));
    c.page_values.set("nmembers_new", std::to_string(typed.members.size()));
    c.page_values.set("members_sub", MembersValue(d.sub));
    c.page_values.set("nmembers_sub", std::to_string(d.sub.size()));
    c.page_values.set("members_unsub", MembersValue(d.unsub));
    c.page_values.set("nmembers_unsub", std::to_string(d.unsub.size()));
    SetMemberChangeValues(SummarizeMemberChange(mlist.Members, typed.members, d.unsub.size()), &c.page_values);
    return ActionResult::Render();
  }

  // Adding first: a failure then leaves the list with more members, never
  // with fewer. Both runs happen, even with nothing to send.
  platform::Status s = mailman::MembersSubscribe(mlist, d.sub);
  if (s.ok()) s = mailman::MembersUnsubscribe(mlist, d.unsub);
  if (!s.ok()) return MembersChangeFailed(c, history, mlist, d, s, back);
  history.Record(c, kKindMembers, mlist.Name, MembersChange(d.sub, d.unsub));
  c.flash_out.insert_or_assign("success", fmt::sprintf("メーリングリスト %s の会員を変更しました。", mlist.Name));
  c.flash_out.insert_or_assign("nmembers_added", std::to_string(d.sub.size()));
  c.flash_out.insert_or_assign("nmembers_removed", std::to_string(d.unsub.size()));
  return ActionResult::Redirect("App.Index");
}

}  // namespace controllers::App
