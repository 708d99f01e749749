// The list overview pages: the signed-in user's lists (App.Index, also the
// landing page of every list action) and all lists (App.List).
#include <string>
#include <vector>

#include "controllers/actions.h"
#include "controllers/page_values.h"
#include "mailman/mailman.h"

namespace controllers::App {

namespace {

// Renders the lists owned by `owner` ("*": all lists), in the backend's
// order, or the error page with the backend's failure.
ActionResult RenderLists(RequestContext& c, std::string_view owner) {
  std::vector<models::MList> mlists;
  if (platform::Status s = mailman::Lists(c.config, owner, &mlists); !s.ok()) {
    return ActionResult::Error(s.message());
  }
  c.page_values.set("mlists", MListsValue(c.router, mlists));
  return ActionResult::Render();
}

}  // namespace

ActionResult Index(RequestContext& c) {
  auto emails = c.session.find("auth_emails");
  if (emails == c.session.end()) return ActionResult::Error("セッションにメールアドレス (auth_emails) がありません。");
  return RenderLists(c, emails->second);
}

ActionResult List(RequestContext& c) { return RenderLists(c, "*"); }

}  // namespace controllers::App
