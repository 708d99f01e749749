// Member editing: the member page (App.Members) shows a list's members as
// one text, and its post (App.MembersDo) works out who is to be added and
// who removed, confirms, and applies the difference. Members are matched by
// address ignoring case; a name is set only when a member is added.
#include <fmt/printf.h>

#include <map>
#include <string>
#include <vector>

#include "controllers/actions.h"
#include "controllers/emails.h"
#include "controllers/form_flow.h"
#include "controllers/list_common.h"
#include "controllers/page_values.h"
#include "mailman/mailman.h"
#include "models/validators.h"
#include "platform/text.h"
#include "platform/views.h"

namespace controllers::App {

namespace {

constexpr size_t kAddressColumn = 30;  // characters, not bytes

// One line of the member text: the address filled up with blanks to 30
// characters, a blank, the name ("%-30s %s\n" counted in characters, so that
// addresses and Japanese names line up the same way).
std::string MemberLine(const models::MMember& m) {
  std::string line = m.Email;
  for (size_t n = platform::CharacterCount(m.Email); n < kAddressColumn; ++n) line += ' ';
  line += ' ';
  line += m.Name;
  line += '\n';
  return line;
}

// Members by their lower-cased address, in the order each address first
// appears; a later entry for an address replaces the earlier one.
class MemberMap {
 public:
  explicit MemberMap(const std::vector<models::MMember>& members) {
    for (const auto& m : members) {
      auto [it, added] = index_.try_emplace(platform::AsciiLower(m.Email), entries_.size());
      if (added) {
        entries_.push_back(m);
        kept_.push_back(true);
      } else {
        entries_[it->second] = m;
      }
    }
  }

  bool Contains(const std::string& key) const { return index_.count(key) > 0; }
  void Remove(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    kept_[it->second] = false;
    index_.erase(it);
  }
  std::vector<models::MMember> Entries() const {
    std::vector<models::MMember> out;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (kept_[i]) out.push_back(entries_[i]);
    }
    return out;
  }

 private:
  std::map<std::string, size_t> index_;
  std::vector<models::MMember> entries_;
  std::vector<bool> kept_;
};

struct Difference {
  std::vector<models::MMember> sub;    // typed, not yet members: address and name as typed
  std::vector<models::MMember> unsub;  // members no longer typed, as the backend reports them
};

Difference Diff(const std::vector<models::MMember>& current, const std::vector<models::MMember>& typed) {
  MemberMap now(current);
  MemberMap wanted(typed);
  Difference d;
  for (const auto& m : now.Entries()) {
    const std::string key = platform::AsciiLower(m.Email);
    if (wanted.Contains(key)) {
      wanted.Remove(key);  // stays as it is: another case or name typed for it changes nothing
    } else {
      d.unsub.push_back(m);
    }
  }
  d.sub = wanted.Entries();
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
    for (const auto& m : mlist.Members) text += MemberLine(m);
    c.flash_in.insert_or_assign("membersStr", text);
  }
  SetMemberPageValues(c, mlist);
  return ActionResult::Render();
}

ActionResult MembersDo(RequestContext& c, const std::string& mlname, const std::string& membersStr) {
  if (platform::IsNonEmpty(c.params, "cancel")) return ActionResult::Redirect("App.Index");

  models::MList mlist;
  if (auto stop = LookUpOwnedList(c, mlname, true, &mlist)) return *stop;
  auto back = [&] {
    return BackToForm(c, "App.Members", {{"mlname", mlname}},
                      [&](RequestContext& ctx) { SetMemberPageValues(ctx, mlist); });
  };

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
    return ActionResult::Render();
  }

  // Adding first: a failure then leaves the list with more members, never
  // with fewer. Both runs happen, even with nothing to send.
  if (platform::Status s = mailman::MembersSubscribe(mlist, d.sub); !s.ok()) return ActionResult::Error(s.message());
  if (platform::Status s = mailman::MembersUnsubscribe(mlist, d.unsub); !s.ok()) {
    return ActionResult::Error(s.message());
  }
  c.flash_out.insert_or_assign("success", fmt::sprintf("メーリングリスト %s の会員を変更しました。", mlist.Name));
  return ActionResult::Redirect("App.Index");
}

}  // namespace controllers::App
