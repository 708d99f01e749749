// List creation: the form (App.Create) and its post (App.CreateDo), which
// answers a first post with a confirmation page and creates the list on the
// confirmed one. Every check runs again on the confirmed post: the server
// keeps nothing between the two.
#include <fmt/printf.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/actions.h"
#include "controllers/emails.h"
#include "controllers/form_flow.h"
#include "controllers/history.h"
#include "controllers/page_values.h"
#include "mailman/mailman.h"
#include "models/host_account.h"
#include "models/user.h"
#include "models/validators.h"
#include "platform/text.h"
#include "platform/views.h"

namespace controllers::App {

namespace {

constexpr int64_t kDefaultPostSizeLimit = 20;
constexpr const char* kDefaultReplyTo = "none";

// Whether `text` holds a control character (a tab, a line break, ...). The
// list backend writes display name and description into tab-separated
// lines, where such a character would shift or split the list's fields.
bool HasControl(std::string_view text) {
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7f) return true;
  }
  return false;
}

// The policies the creation form offers, which are all the list backend
// takes: anything else would be refused by mm-config after mm-create had
// already made the list.
bool IsOfferedPostFrom(std::string_view v) { return v == "any" || v == "members" || v == "posters"; }
bool IsOfferedReplyTo(std::string_view v) { return v == "none" || v == "list"; }

// A member's name may hold a tab (the backend turns it into a blank), but no
// other control character: mm-members refuses those.
bool AnyNameHasControl(const std::vector<models::MMember>& members) {
  for (const auto& m : members) {
    for (unsigned char ch : m.Name) {
      if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return true;
    }
  }
  return false;
}

std::string SessionValue(const RequestContext& c, std::string_view key) {
  auto it = c.session.find(key);
  return it == c.session.end() ? std::string() : it->second;
}

}  // namespace

ActionResult Create(RequestContext& c) {
  // Values that came back from a failed post are shown as they are, with no
  // default added to a field that is missing from them.
  if (c.flash_in.empty()) {
    c.flash_in.insert_or_assign(
        "mlist.PostSizeLimit",
        std::to_string(c.config.IntOr("mlist.create.default_post_size_limit", kDefaultPostSizeLimit)));
    c.flash_in.insert_or_assign("mlist.PostFrom", "any");
    c.flash_in.insert_or_assign("mlist.ReplyTo", c.config.StringOr("mlist.create.default_replyto", kDefaultReplyTo));
  }
  return ActionResult::Render();
}

ActionResult CreateDo(RequestContext& c, const ChangeHistory& history, models::MList mlist,
                      const std::string& membersStr, const std::string& postersStr) {
  if (platform::IsNonEmpty(c.params, "cancel")) return ActionResult::Redirect("App.Index");
  // "修正する" on the confirmation page: back to the form with the values as typed.
  if (platform::IsNonEmpty(c.params, "edit")) return BackToForm(c, "App.Create", {}, [](RequestContext&) {});
  if (RefuseOverlongText(c, "membersStr", AddressTextCap(models::GetLimitMembers(c.config, mlist)))) {
    return BackToForm(c, "App.Create", {}, [](RequestContext&) {});
  }

  SplitEmails members = splitEmailsStr(c.config, membersStr);
  RecordRejected(c, "membersStr", "会員に不正なメールアドレスが含まれています。(", members.emails_invalid);
  SplitEmails posters = splitEmailsStr(c.config, postersStr);
  RecordRejected(c, "postersStr", "投稿者に不正なメールアドレスが含まれています。(", posters.emails_invalid);

  mlist.Posters = std::move(posters.members);
  mlist.CreatedBy = SessionValue(c, "auth_uid");
  models::Validate(c.config, mlist, &c.validation);
  if (HasControl(mlist.Display)) {
    c.validation.Check("mlist.Display", mlist.Display, models::ValidatorError{})
        .Message("名称に使用できない文字(タブや改行など)が含まれています。");
  }
  if (HasControl(mlist.Description)) {
    c.validation.Check("mlist.Description", mlist.Description, models::ValidatorError{})
        .Message("説明に使用できない文字(タブや改行など)が含まれています。");
  }
  // Everything the backend would refuse is refused here, before mm-create,
  // so a refusal never leaves a half-made list behind.
  if (!IsOfferedPostFrom(mlist.PostFrom)) {
    c.validation.Check("mlist.PostFrom", mlist.PostFrom, models::ValidatorError{})
        .Message("投稿できる人の指定が不正です。");
  }
  if (!IsOfferedReplyTo(mlist.ReplyTo)) {
    c.validation.Check("mlist.ReplyTo", mlist.ReplyTo, models::ValidatorError{}).Message("返信先の指定が不正です。");
  }
  if (AnyNameHasControl(members.members)) {
    c.validation.Check("membersStr", membersStr, models::ValidatorError{})
        .Message("会員の名前に使用できない文字(制御文字)が含まれています。");
  }
  // Mail local parts ignore case: "team-OWNER" is the owner address of
  // "team", and "ROOT" reaches root's mailbox.
  if (!RE2::PartialMatch(mlist.Name, models::nameInvalidRe()) &&
      RE2::PartialMatch(platform::AsciiLower(mlist.Name), models::nameInvalidRe())) {
    c.validation.Check("mlist.Name", mlist.Name, models::ValidatorError{})
        .Message("そのメーリングリスト名は使用できません。");
  }
  // Every typed line counts, repeated addresses included: each one is a
  // subscription the backend is asked for.
  models::ValidateLimitMembers(c.config, mlist, &c.validation, static_cast<int64_t>(members.members.size()));

  std::optional<models::MList> existing;
  if (platform::Status s = mailman::AnyOwnersList(c.config, mlist.Name, true, &existing); !s.ok()) {
    return ActionResult::Failure(
        fmt::sprintf("リスト名 %s がすでに使われているかどうかを確かめられませんでした。", mlist.Name),
        platform::ChangeState::kUnchanged, s.message());
  }
  if (existing) {
    c.validation.Check("mlist.Name", mlist.Name, models::ValidatorError{})
        .Message("リスト名 %s はすでに使用されています。", mlist.Name);
  }
  // Mail to a host account's name would reach the account, not the list.
  if (models::IsHostAccountIgnoringCase(mlist.Name)) {
    c.validation.Check("mlist.Name", mlist.Name, models::ValidatorError{})
        .Message("リスト名 %s は使用できません。", mlist.Name);
  }
  if (models::IsReservedName(mlist.Name)) {
    c.validation.Check("mlist.Name", mlist.Name, models::ValidatorError{})
        .Message("リスト名 %s は使用できません。", mlist.Name);
  }

  if (c.validation.HasErrors()) return BackToForm(c, "App.Create", {}, [](RequestContext&) {});

  mlist.Members = std::move(members.members);
  if (!platform::IsNonEmpty(c.params, "confirm")) {
    c.page_values.set("mlist", MListWithMembersValue(c.router, mlist));
    c.page_values.set("postersStr", platform::TextValue(postersStr));
    c.page_values.set("membersStr", platform::TextValue(membersStr));
    return ActionResult::Render();
  }

  mlist.Owners = {{SessionValue(c, "auth_email"), ""}};
  // Nothing is undone after a failure: the page says how far it got.
  if (platform::Status s = mailman::Create(mlist); !s.ok()) {
    return ActionResult::Failure(fmt::sprintf("メーリングリスト %s を作成できませんでした。", mlist.Name),
                                 platform::ChangeState::kMaybe, s.message());
  }
  if (platform::Status s = mailman::Config(mlist); !s.ok()) {
    return ActionResult::Failure(
        fmt::sprintf("メーリングリスト %s は作成されましたが、設定を反映できませんでした。", mlist.Name),
        platform::ChangeState::kMaybe, s.message());
  }
  if (platform::Status s = mailman::MembersSubscribe(mlist, mlist.Members); !s.ok()) {
    return ActionResult::Failure(
        fmt::sprintf("メーリングリスト %s は作成されましたが、会員を登録できませんでした。", mlist.Name),
        platform::ChangeState::kMaybe, s.message());
  }
  history.Record(c, kKindCreate, mlist.Name, ListChange(std::nullopt, mlist));
  c.flash_out.insert_or_assign("success", fmt::sprintf("メーリングリスト %s を作成しました。", mlist.Name));
  return ActionResult::Redirect("App.Index");
}

}  // namespace controllers::App
