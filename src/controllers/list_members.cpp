// Member editing: the member page (App.Members) shows a list's members as
// one text, and its post (App.MembersDo) works out who is to be added and
// who removed, confirms, and applies the difference. Members are matched by
// address ignoring case; a name is set only when a member is added.
#include <fmt/printf.h>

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
  if (platform::Status s = mailman::MembersSubscribe(mlist, d.sub); !s.ok()) {
    return ActionResult::Failure(fmt::sprintf("メーリングリスト %s の会員を追加できませんでした。", mlist.Name),
                                 platform::ChangeState::kMaybe, s.message());
  }
  if (platform::Status s = mailman::MembersUnsubscribe(mlist, d.unsub); !s.ok()) {
    history.Record(c, kKindMembers, mlist.Name, MembersChange(d.sub, {}));  // the additions were made
    return ActionResult::Failure(
        fmt::sprintf("メーリングリスト %s の会員の追加は反映されましたが、削除を反映できませんでした。", mlist.Name),
        platform::ChangeState::kMaybe, s.message());
  }
  history.Record(c, kKindMembers, mlist.Name, MembersChange(d.sub, d.unsub));
  c.flash_out.insert_or_assign("success", fmt::sprintf("メーリングリスト %s の会員を変更しました。", mlist.Name));
  c.flash_out.insert_or_assign("nmembers_added", std::to_string(d.sub.size()));
  c.flash_out.insert_or_assign("nmembers_removed", std::to_string(d.unsub.size()));
  return ActionResult::Redirect("App.Index");
}

}  // namespace controllers::App
