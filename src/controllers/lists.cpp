// The list overview pages: the signed-in user's lists (App.Index, also the
// landing page of every list action) and all lists (App.List).
#include <string>
#include <vector>

#include "controllers/actions.h"
#include "controllers/page_values.h"
#include "controllers/session_user.h"
#include "mailman/mailman.h"
#include "models/policy_files.h"
#include "platform/text.h"

namespace controllers::App {

namespace {

constexpr const char* kListsUnreadable = "メーリングリストの一覧を読み出せませんでした。";

// Renders the lists owned by `owner`, in the backend's order, or the error
// page for the backend's failure.
ActionResult RenderLists(RequestContext& c, std::string_view owner) {
  std::vector<models::MList> mlists;
  if (platform::Status s = mailman::Lists(c.config, owner, &mlists); !s.ok()) {
    return ActionResult::Failure(kListsUnreadable, platform::ChangeState::kUnchanged, s.message());
  }
  c.page_values.set("mlists", MListsValue(c.router, mlists));
  return ActionResult::Render();
}

}  // namespace

ActionResult Index(RequestContext& c) {
  auto emails = c.session.find("auth_emails");
  if (emails == c.session.end()) {
    return ActionResult::Failure(kSessionIncomplete, platform::ChangeState::kUnchanged,
                                 "no auth_emails in the session");
  }
  return RenderLists(c, emails->second);
}

// Every list; those the user owns (one of their addresses is an owner,
// ignoring case) carry Owned, so the page can mark them and link to them.
ActionResult List(RequestContext& c) {
  std::vector<models::MList> mlists;
  if (platform::Status s = mailman::AllLists(c.config, &mlists); !s.ok()) {
    return ActionResult::Failure(kListsUnreadable, platform::ChangeState::kUnchanged, s.message());
  }
  const auto mine = SessionAddresses(c);
  platform::PageValue values{platform::PageValue::type::list};
  for (const auto& m : mlists) {
    platform::PageValue v = MListValue(c.router, m);
    bool owned = false;
    for (const auto& o : m.Owners) owned = owned || mine.count(platform::AsciiLower(o.Email)) > 0;
    v.set("Owned", platform::PageValue{owned});
    values.push_back(std::move(v));
  }
  c.page_values.set("mlists", std::move(values));
  // The site administrators reach the whole change history from here.
  c.page_values.set("is_admin", platform::PageValue{models::IsUserInAdmin(SessionUid(c))});
  return ActionResult::Render();
}

}  // namespace controllers::App
