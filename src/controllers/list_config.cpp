// List settings (App.Config, App.ConfigDo) and deletion (App.Delete,
// App.DeleteDo). The settings change keeps the name, display name,
// description and creator that the backend reports: the form can change
// owners, posters, who may post, the reply-to policy and the size limit only.
#include <fmt/printf.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/actions.h"
#include "controllers/config_changes.h"
#include "controllers/emails.h"
#include "controllers/form_flow.h"
#include "controllers/history.h"
#include "controllers/list_common.h"
#include "controllers/page_values.h"
#include "mailman/mailman.h"
#include "models/email.h"
#include "models/user.h"
#include "controllers/session_user.h"
#include "models/validators.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/views.h"

namespace controllers::App {

namespace {

// The pieces of `text` between the matches of emailsSepRe; the empty text
// is one empty piece. The separator always holds a comma, so it never
// matches empty and the search always moves forward.
std::vector<std::string_view> SplitAtCommas(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  re2::StringPiece match;
  while (emailsSepRe().Match(text, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    size_t at = static_cast<size_t>(match.data() - text.data());
    pieces.push_back(text.substr(pos, at - pos));
    pos = at + match.size();
  }
  pieces.push_back(text.substr(pos));
  return pieces;
}

// The most owners a list may be given. Each owner may cost a directory
// lookup, so a longer text is refused before any lookup runs.
constexpr size_t kOwnersMax = 100;

struct Owners {
  std::vector<models::MMember> accepted;  // each address once, ignoring case, first spelling kept
  std::vector<std::string> rejected;
};

// Owners are checked with the e-mail pattern alone: an owner may be any
// address, also an account of this host. An address repeated in another
// case is the same mailbox and is kept once.
Owners SplitOwners(std::string_view owners_str) {
  Owners owners;
  std::set<std::string, std::less<>> seen;
  for (std::string_view piece : SplitAtCommas(platform::TrimBlanks(owners_str))) {
    if (models::IsEmail(piece)) {
      if (seen.insert(platform::AsciiLower(piece)).second) owners.accepted.push_back({std::string(piece), ""});
    } else {
      owners.rejected.emplace_back(piece);
    }
  }
  return owners;
}

// Whether one of `owners` is a user of the directory, asked one after
// another until one is. A directory that cannot be asked is the failure,
// never "nobody": the page must not claim that no owner belongs to the
// organisation.
platform::Status AnyOwnerInDirectory(const std::vector<models::MMember>& owners, bool* found) {
  *found = false;
  for (const auto& o : owners) {
    std::optional<models::User> user;
    if (platform::Status s = models::GetUserByEmail(o.Email, &user); !s.ok()) return s;
    if (user) {
      *found = true;
      return platform::Status::OK();
    }
  }
  return platform::Status::OK();
}

// Whether one of the owners is one of the signed-in user's addresses,
// ignoring case.
bool OwnersIncludeUser(const RequestContext& c, const std::vector<models::MMember>& owners) {
  const auto mine = SessionAddresses(c);
  for (const auto& o : owners) {
    if (mine.count(platform::AsciiLower(o.Email)) > 0) return true;
  }
  return false;
}

void FillForm(const models::MList& mlist, platform::Flash& flash) {
  std::string owners;
  for (const auto& o : mlist.Owners) owners += (owners.empty() ? "" : ",") + o.Email;
  std::string posters;
  for (const auto& p : mlist.Posters) posters += (posters.empty() ? "" : "\n") + p.Email;
  flash.insert_or_assign("mlist.PostSizeLimit", std::to_string(mlist.PostSizeLimit));
  flash.insert_or_assign("mlist.PostFrom", mlist.PostFrom);
  flash.insert_or_assign("mlist.ReplyTo", mlist.ReplyTo);
  flash.insert_or_assign("ownersStr", owners);
  flash.insert_or_assign("postersStr", posters);
}

}  // namespace

ActionResult Config(RequestContext& c, const std::string& mlname) {
  models::MList mlist;
  if (auto stop = LookUpOwnedList(c, mlname, true, &mlist)) return *stop;
  // Values that came back from a failed post are shown as they were posted.
  if (c.flash_in.empty()) FillForm(mlist, c.flash_in);
  c.page_values.set("mlist", MListValue(c.router, mlist));
  return ActionResult::Render();
}

ActionResult ConfigDo(RequestContext& c, const ChangeHistory& history, const std::string& mlname, models::MList mlist,
                      const std::string& ownersStr, const std::string& postersStr) {
  if (platform::IsNonEmpty(c.params, "cancel")) return ActionResult::Redirect("App.Index");

  models::MList current;
  if (auto stop = LookUpOwnedList(c, mlname, true, &current)) return *stop;
  mlist.Name = mlname;
  mlist.Display = current.Display;
  mlist.Description = current.Description;
  mlist.CreatedBy = current.CreatedBy;  // decides the administrator exemption of the name rules
  auto back = [&] {
    return BackToForm(c, "App.Config", {{"mlname", mlname}},
                      [&](RequestContext& ctx) { ctx.page_values.set("mlist", MListValue(ctx.router, current)); });
  };
  // "修正する" on the confirmation page: back to the form with the values as typed.
  if (platform::IsNonEmpty(c.params, "edit")) return back();

  Owners owners = SplitOwners(ownersStr);
  mlist.Owners = owners.accepted;
  RecordRejected(c, "ownersStr", "管理者に不正なメールアドレスが含まれています。(", owners.rejected);
  SplitEmails posters = splitEmailsStr(c.config, postersStr);
  RecordRejected(c, "postersStr", "投稿者に不正なメールアドレスが含まれています。(", posters.emails_invalid);
  mlist.Posters = std::move(posters.members);
  if (mlist.Owners.size() > kOwnersMax) {
    c.validation.Check("ownersStr", ownersStr, models::ValidatorError{})
        .Message("管理者が多すぎます。(最大 %d)", kOwnersMax);
  } else {
    bool in_directory = false;
    if (platform::Status s = AnyOwnerInDirectory(mlist.Owners, &in_directory); !s.ok()) {
      return ActionResult::Error(s.message());
    }
    // Someone of the organisation must stay able to manage the list.
    if (!in_directory) {
      c.validation.Check("ownersStr", ownersStr, models::ValidatorError{})
          .Message("管理者に学内のメールアドレスを一つ以上含める必要があります。");
    }
  }
  models::Validate(c.config, mlist, &c.validation);

  if (c.validation.HasErrors()) return back();

  const bool keeps_user = OwnersIncludeUser(c, mlist.Owners);
  if (!keeps_user) {
    c.flash_in.insert_or_assign("error",
                                "注意: 管理者にあなたのメールアドレスが含まれていません。管理権限が失なわれます。");
  }
  if (!platform::IsNonEmpty(c.params, "confirm")) {
    c.page_values.set("mlist", MListValue(c.router, mlist));
    c.page_values.set("ownersStr", platform::TextValue(ownersStr));
    c.page_values.set("postersStr", platform::TextValue(postersStr));
    c.page_values.set("mlist_current", MListValue(c.router, current));
    c.page_values.set("changed", ConfigChangedValue(current, mlist));
    return ActionResult::Render();
  }

  if (platform::Status s = mailman::Config(mlist); !s.ok()) {
    std::optional<models::MList> now;
    if (!mailman::AnyOwnersList(c.config, mlname, false, &now).ok() || !now) {
      return ActionResult::Failure(
          fmt::sprintf("メーリングリスト %s の設定を変更できませんでした。設定のページで現在の設定を確かめてください。",
                       mlname),
          platform::ChangeState::kMaybe, s.message());
    }
    // The settings as the list has them now tell what the failed run did.
    const models::ChangeDetail done = ListChange(current, now);
    // A post that asked for no change and failed has nothing to show for it.
    if (!ListChange(now, mlist).settings.empty() || ListChange(current, mlist).settings.empty()) {
      if (done.settings.empty()) {
        c.validation.Add("", "設定の変更に失敗しました。変更は行われていません。もう一度お試しください。");
      } else {
        history.Record(c, kKindConfig, mlist.Name, done);
        std::string labels;
        for (const auto& change : done.settings) labels += (labels.empty() ? "" : "、") + SettingLabel(change.key);
        c.validation.Add("", "設定の変更は途中で失敗しました。反映された項目: " + labels +
                                 "。入力した内容はそのまま残しています。もう一度送信すると、残りが反映されます。");
      }
      platform::log::Warn("Config: %s: the change failed; %d setting(s) took effect", mlname, done.settings.size());
      return back();
    }
    // Everything took effect before the run failed (a lost last answer).
    platform::log::Warn("Config: %s: the command failed, but the list shows the whole change", mlname);
  }
  history.Record(c, kKindConfig, mlist.Name, ListChange(current, mlist));
  c.flash_out.insert_or_assign("success", fmt::sprintf("メーリングリスト %s を設定しました。", mlist.Name));
  if (!keeps_user) {
    c.flash_out.insert_or_assign("error",
                                 "管理者にあなたのメールアドレスが含まれていません。管理権限が失なわれました。");
  }
  return ActionResult::Redirect("App.Index");
}

ActionResult Delete(RequestContext& c, const std::string& mlname) {
  models::MList mlist;
  if (auto stop = LookUpOwnedList(c, mlname, false, &mlist)) return *stop;
  c.page_values.set("mlist", MListValue(c.router, mlist));
  return ActionResult::Render();
}

// The page of App.Delete is the confirmation: every post without cancel
// deletes the list.
ActionResult DeleteDo(RequestContext& c, const ChangeHistory& history, const std::string& mlname) {
  if (platform::IsNonEmpty(c.params, "cancel")) return ActionResult::Redirect("App.Index");
  models::MList mlist;
  if (auto stop = LookUpOwnedList(c, mlname, false, &mlist)) return *stop;
  if (platform::Status s = mailman::Delete(mlist); !s.ok()) {
    // The list may be gone although the run failed (its archives could not
    // all be removed afterwards): then the deletion is history all the same.
    std::optional<models::MList> now;
    const bool known = mailman::AnyOwnersList(c.config, mlname, false, &now).ok();
    if (!known || now) {
      // A list that is still there was not deleted: the command deletes it
      // last but for its archives, and checks those first.
      return ActionResult::Failure(fmt::sprintf("メーリングリスト %s を削除できませんでした。", mlist.Name),
                                   known ? platform::ChangeState::kUnchanged : platform::ChangeState::kMaybe,
                                   s.message());
    }
    history.Record(c, kKindDelete, mlist.Name, ListChange(mlist, std::nullopt));
    platform::log::Warn("Delete: %s: the list was deleted, but the command failed", mlist.Name);
    c.flash_out.insert_or_assign(
        "error", fmt::sprintf("メーリングリスト %s は削除しましたが、後片付け(過去のメールの保存分の削除など)に失敗しました。"
                              "サイトの管理者に連絡してください。",
                              mlist.Name));
    return ActionResult::Redirect("App.Index");
  }
  history.Record(c, kKindDelete, mlist.Name, ListChange(mlist, std::nullopt));
  c.flash_out.insert_or_assign("success", fmt::sprintf("メーリングリスト %s を削除しました。", mlist.Name));
  return ActionResult::Redirect("App.Index");
}

}  // namespace controllers::App
