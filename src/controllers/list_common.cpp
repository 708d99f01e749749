/*
 * Fetches a list the signed-in user owns, and turns a backend failure or a missing list into the
 * answer the action must return.
 */
#include "controllers/list_common.h"

#include <fmt/printf.h>

#include <utility>

#include "mailman/mailman.h"

namespace controllers {

std::optional<ActionResult> LookUpOwnedList(RequestContext& c, std::string_view mlname, bool with_members,
                                            models::MList* out) {
  std::optional<models::MList> found;
  auto emails = c.session.find("auth_emails");
  // With no auth_emails in the session, the owner text is empty.
  const std::string owner = emails == c.session.end() ? std::string() : emails->second;
  if (platform::Status s = mailman::List(c.config, mlname, owner, with_members, true, &found); !s.ok()) {
    return ActionResult::Failure(fmt::sprintf("メーリングリスト %s の情報を読み出せませんでした。", mlname),
                                 platform::ChangeState::kUnchanged, s.message());
  }
  if (!found) {
    c.flash_out.insert_or_assign(
        "error", fmt::sprintf("メーリングリスト %s は存在しない、または管理権限がありません。", mlname));
    return ActionResult::Redirect("App.Index");
  }
  *out = std::move(*found);
  // Nullopt tells the caller to go on with *out filled.
  return std::nullopt;
}

}  // namespace controllers
