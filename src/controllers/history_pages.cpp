// The change history pages: a list's history for its owners (App.History),
// a user's own forwarding history (App.ForwardHistory), everything for the
// site administrators (App.HistoryAll, and any list's page), and the undo of
// a member change (App.Undo), which only prepares the reverse change on the
// member confirmation page: nothing changes until the owner confirms it.
//
// A list's owners see its records from its latest creation through the
// site on (or, for a list the site never created, since it was last deleted
// through the site), so the owners of a new list of an old name never see
// the old list's members, also when the old list was deleted elsewhere; the
// administrators see every record. An undo reaches only what the owners see.
#include <fmt/printf.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "controllers/actions.h"
#include "controllers/history.h"
#include "controllers/list_common.h"
#include "controllers/page_values.h"
#include "controllers/session_user.h"
#include "mailman/mailman.h"
#include "models/policy_files.h"
#include "platform/text.h"
#include "platform/views.h"
#include "routes/routes.h"

namespace controllers::App {

namespace {

constexpr int64_t kPageSize = 50;
// Members named in a record before the rest go behind a disclosure: a change
// of hundreds of members stays a few lines on the page.
constexpr size_t kNamesShown = 5;

ActionResult StoreDown(const platform::Status& s) {
  return ActionResult::Failure("変更履歴を読み出せませんでした。", platform::ChangeState::kUnchanged,
                               "change history: " + s.message(), 503);
}

std::string LocalTime(int64_t at) {
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm) == 0) return std::to_string(at);
  return text;
}

std::string SettingValue(std::string_view key, const std::string& value) {
  if (key == "local") return value == "true" ? "はい" : value == "false" ? "いいえ" : value;
  return value;
}

// The id of the latest record of `kind` for `list`, or 0 when there is none.
platform::Status LatestOfKind(const ChangeHistory& history, std::string_view kind, const std::string& list,
                              int64_t* id) {
  std::vector<platform::ChangeRecord> found;
  platform::ChangeFilter filter{std::string(kind), list, "", 0};
  platform::Status s = history.store().ListChanges(filter, 0, 1, &found);
  *id = s.ok() && !found.empty() ? found.front().id : 0;
  return s;
}

// Where the owners' view of `list` begins: `*after_id` is the id after which
// they see records. The list the owners have now is at least as new as the
// latest creation through the site (a deletion elsewhere leaves no record,
// so the creation is what marks a new list) and as the latest deletion
// through the site; the view starts at the later of the two, the creation
// record itself included.
platform::Status OwnersViewStart(const ChangeHistory& history, const std::string& list, int64_t* after_id) {
  int64_t deleted = 0;
  int64_t created = 0;
  if (platform::Status s = LatestOfKind(history, kKindDelete, list, &deleted); !s.ok()) return s;
  if (platform::Status s = LatestOfKind(history, kKindCreate, list, &created); !s.ok()) return s;
  *after_id = std::max(deleted, created > 0 ? created - 1 : 0);
  return platform::Status::OK();
}

int64_t PageNumber(const RequestContext& c) {
  const int64_t page = platform::BindInt(platform::BindText(c.params, "page"));
  return page < 1 ? 1 : page;
}

// Who may undo on the page being rendered: records of `list` after
// `after_id` that change members.
struct UndoRight {
  std::string list;
  int64_t after_id = 0;
};

// Sets `<name>` (the first kNamesShown of `members`), `N<name>` (how many
// there are), `<name>Rest` (the others) and `N<name>Rest` (how many those
// are; false when there are none) on `v`.
void SetMembersShown(platform::PageValue& v, const std::string& name, const std::vector<models::MMember>& members) {
  const size_t shown = std::min(members.size(), kNamesShown);
  v.set(name, MembersValue({members.begin(), members.begin() + static_cast<std::ptrdiff_t>(shown)}));
  v.set("N" + name, std::to_string(members.size()));
  v.set(name + "Rest", MembersValue({members.begin() + static_cast<std::ptrdiff_t>(shown), members.end()}));
  v.set("N" + name + "Rest", platform::TextValue(shown < members.size() ? std::to_string(members.size() - shown) : ""));
}

platform::PageValue EntryValue(const RequestContext& c, const platform::ChangeRecord& r,
                               const std::optional<UndoRight>& undo) {
  platform::PageValue v{platform::PageValue::type::object};
  models::ChangeDetail detail;
  const bool readable = models::DecodeChangeDetail(r.detail, &detail);
  v.set("ID", std::to_string(r.id));
  v.set("At", platform::TextValue(LocalTime(r.at)));
  v.set("Uid", platform::TextValue(r.uid));
  v.set("Address", platform::TextValue(r.address));
  v.set("Kind", platform::TextValue(KindLabel(r.kind)));
  v.set("List", platform::TextValue(r.list));
  v.set("ListHistoryURL",
        platform::TextValue(r.list.empty() ? "" : c.router.Reverse("App.History", {{"mlname", r.list}}).value_or("")));
  SetMembersShown(v, "Added", detail.added);
  SetMembersShown(v, "Removed", detail.removed);
  platform::PageValue settings{platform::PageValue::type::list};
  for (const auto& s : detail.settings) {
    platform::PageValue item{platform::PageValue::type::object};
    item.set("Label", platform::TextValue(SettingLabel(s.key)));
    item.set("Before", platform::TextValue(SettingValue(s.key, s.before)));
    item.set("After", platform::TextValue(SettingValue(s.key, s.after)));
    settings.push_back(std::move(item));
  }
  v.set("Settings", std::move(settings));
  v.set("HasAdded", platform::PageValue{!detail.added.empty()});
  v.set("HasRemoved", platform::PageValue{!detail.removed.empty()});
  v.set("HasSettings", platform::PageValue{!detail.settings.empty()});
  v.set("Unreadable", platform::PageValue{!readable});
  const bool undoable = undo && r.kind == kKindMembers && r.list == undo->list && r.id > undo->after_id &&
                        (!detail.added.empty() || !detail.removed.empty());
  v.set("UndoURL",
        platform::TextValue(undoable ? c.router.Reverse("App.Undo", {{"mlname", r.list}, {"id", std::to_string(r.id)}})
                                           .value_or("")
                                     : ""));
  return v;
}

// Renders one page of the records `filter` matches, newest first, with
// links to the pages before and after (`url_of` gives a page's URL).
ActionResult RenderHistory(RequestContext& c, const ChangeHistory& history, const platform::ChangeFilter& filter,
                           const std::function<std::string(int64_t)>& url_of, const std::optional<UndoRight>& undo) {
  const int64_t page = PageNumber(c);
  std::vector<platform::ChangeRecord> records;
  // One more than a page tells whether a next page exists.
  const int64_t offset = page - 1 > INT64_MAX / kPageSize ? INT64_MAX : (page - 1) * kPageSize;
  if (platform::Status s = history.store().ListChanges(filter, offset, kPageSize + 1, &records); !s.ok()) {
    return StoreDown(s);
  }
  const bool more = static_cast<int64_t>(records.size()) > kPageSize;
  if (more) records.pop_back();
  platform::PageValue entries{platform::PageValue::type::list};
  for (const auto& r : records) entries.push_back(EntryValue(c, r, undo));
  c.page_values.set("entries", std::move(entries));
  c.page_values.set("page", std::to_string(page));
  c.page_values.set("prev_url", platform::TextValue(page > 1 ? url_of(page - 1) : ""));
  c.page_values.set("next_url", platform::TextValue(more ? url_of(page + 1) : ""));
  return ActionResult::Render();
}

std::string PageUrl(const RequestContext& c, std::string_view action, platform::Pairs params, int64_t page) {
  if (page > 1) params.emplace_back("page", std::to_string(page));
  return c.router.Reverse(action, params).value_or("");
}

}  // namespace

ActionResult History(RequestContext& c, const ChangeHistory& history, const std::string& mlname) {
  const bool admin = models::IsUserInAdmin(SessionUid(c));
  const std::string list = platform::AsciiLower(mlname);
  std::optional<UndoRight> undo;
  int64_t after_id = 0;
  if (!admin) {
    models::MList mlist;
    if (auto stop = LookUpOwnedList(c, mlname, false, &mlist)) return *stop;
    if (platform::Status s = OwnersViewStart(history, list, &after_id); !s.ok()) return StoreDown(s);
    undo = UndoRight{list, after_id};
  } else {
    // An administrator sees every record of the name, and may undo only
    // as an owner of the list as it is now, and only what its owners see.
    std::optional<models::MList> owned;
    auto emails = c.session.find("auth_emails");
    const std::string owner = emails == c.session.end() ? std::string() : emails->second;
    if (platform::Status s = mailman::List(c.config, mlname, owner, false, true, &owned); !s.ok()) {
      return ActionResult::Failure(fmt::sprintf("メーリングリスト %s の情報を読み出せませんでした。", mlname),
                                   platform::ChangeState::kUnchanged, s.message());
    }
    if (owned) {
      int64_t start = 0;
      if (platform::Status s = OwnersViewStart(history, list, &start); !s.ok()) return StoreDown(s);
      undo = UndoRight{list, start};
    }
  }
  c.page_values.set("mlname", platform::TextValue(list));
  c.page_values.set("members_url", platform::TextValue(routes::tApp::Members(c.router, mlname)));
  return RenderHistory(c, history, {"", list, "", after_id},
                       [&](int64_t page) { return PageUrl(c, "App.History", {{"mlname", list}}, page); }, undo);
}

ActionResult ForwardHistory(RequestContext& c, const ChangeHistory& history) {
  const std::string uid = SessionUid(c);
  if (uid.empty()) {
    return ActionResult::Failure(kSessionIncomplete, platform::ChangeState::kUnchanged, "no auth_uid in the session");
  }
  return RenderHistory(c, history, {std::string(kKindForward), "", uid, 0},
                       [&](int64_t page) { return PageUrl(c, "App.ForwardHistory", {}, page); }, std::nullopt);
}

ActionResult HistoryAll(RequestContext& c, const ChangeHistory& history) {
  if (!models::IsUserInAdmin(SessionUid(c))) {
    c.flash_out.insert_or_assign("error", "すべての変更履歴を見る権限がありません。");
    return ActionResult::Redirect("App.Index");
  }
  return RenderHistory(c, history, {}, [&](int64_t page) { return PageUrl(c, "App.HistoryAll", {}, page); },
                       std::nullopt);
}

ActionResult Undo(RequestContext& c, const ChangeHistory& history, const std::string& mlname, const std::string& id) {
  // Only the member confirmation page may come of this request: a confirm
  // or cancel smuggled into it would apply or drop the change unseen.
  c.params.erase("confirm");
  c.params.erase("cancel");

  models::MList mlist;
  if (auto stop = LookUpOwnedList(c, mlname, true, &mlist)) return *stop;
  const std::string list = platform::AsciiLower(mlist.Name);
  auto refuse = [&](const char* message) {
    c.flash_out.insert_or_assign("error", message);
    return ActionResult::Redirect("App.History", {{"mlname", mlist.Name}});
  };

  std::optional<platform::ChangeRecord> record;
  const int64_t wanted = platform::BindInt(id);
  if (wanted > 0) {
    if (platform::Status s = history.store().GetChange(wanted, &record); !s.ok()) return StoreDown(s);
  }
  int64_t after_id = 0;
  if (platform::Status s = OwnersViewStart(history, list, &after_id); !s.ok()) return StoreDown(s);
  // A record the owners' page does not show (another list's, or one before
  // this list began) gets the answer of a list that is not the user's, as
  // LookUpOwnedList gives it, so the undo tells nothing the page hides.
  if (record && (record->list != list || record->id <= after_id)) {
    c.flash_out.insert_or_assign(
        "error", fmt::sprintf("メーリングリスト %s は存在しない、または管理権限がありません。", mlname));
    return ActionResult::Redirect("App.Index");
  }
  models::ChangeDetail change;
  if (!record || record->kind != kKindMembers || !models::DecodeChangeDetail(record->detail, &change)) {
    return refuse("元に戻せる会員の変更が見つかりません。");
  }
  const MembersReverse reverse = ReverseMembersChange(change, mlist.Members);
  if (reverse.add.empty() && reverse.remove.empty()) {
    return refuse("元に戻す変更はありません。会員はすでに変更前のとおりです。");
  }

  // The usual member post, unconfirmed: it checks the text and shows the
  // confirmation page, whose form posts it again with confirm.
  const std::string text = ReversedMemberText(mlist.Members, reverse);
  c.params.insert_or_assign("membersStr", std::vector<std::string>{text});
  ActionResult result = MembersDo(c, history, mlname, text);
  if (result.kind == ActionResult::Kind::kRender && result.target.empty()) result.target = "App.MembersDo";
  return result;
}

}  // namespace controllers::App
