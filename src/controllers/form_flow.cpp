#include "controllers/form_flow.h"

#include <utility>

#include "controllers/emails.h"
#include "models/validators.h"

namespace controllers {

namespace {

constexpr size_t kNamedRejects = 3;  // rejected texts named in one message

}  // namespace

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
