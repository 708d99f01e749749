#include "controllers/list_common.h"

#include <fmt/printf.h>

#include <utility>

#include "controllers/emails.h"
#include "mailman/mailman.h"
#include "models/validators.h"

namespace controllers {

namespace {

constexpr size_t kNamedRejects = 3;  // rejected texts named in one message

}  // namespace

std::optional<ActionResult> LookUpOwnedList(RequestContext& c, std::string_view mlname, bool with_members,
                                            models::MList* out) {
  std::optional<models::MList> found;
  auto emails = c.session.find("auth_emails");
  const std::string owner = emails == c.session.end() ? std::string() : emails->second;
  if (platform::Status s = mailman::List(c.config, mlname, owner, with_members, true, &found); !s.ok()) {
    return ActionResult::Error(s.message());
  }
  if (!found) {
    c.flash_out.insert_or_assign(
        "error", fmt::sprintf("メーリングリスト %s は存在しない、または管理権限がありません。", mlname));
    return ActionResult::Redirect("App.Index");
  }
  *out = std::move(*found);
  return std::nullopt;
}

ActionResult BackToForm(RequestContext& c, std::string_view form_action, platform::Pairs params,
                        const std::function<void(RequestContext&)>& set_page_values) {
  for (auto& [name, value] : platform::JoinedValues(c.params)) c.flash_out.insert_or_assign(name, value);
  if (platform::FlashFits(c, c.flash_out) && platform::KeptErrorsFit(c)) {
    c.validation.Keep();
    return ActionResult::Redirect(std::string(form_action), std::move(params));
  }
  c.flash_in = std::move(c.flash_out);
  c.flash_out.clear();
  set_page_values(c);
  return ActionResult::RenderPageOf(std::string(form_action));
}

void RecordRejected(RequestContext& c, std::string_view key, std::string_view opening,
                    const std::vector<std::string>& rejected) {
  if (rejected.empty()) return;
  c.validation.Check(key, "", models::ValidatorError{})
      .Message("%s%s)", std::string(opening), joinStringsN(rejected, ", ", kNamedRejects));
}

}  // namespace controllers
