/*
 * Helpers a form action uses after a failed post. RefuseOverlongText and RecordRejected add
 * validation errors under a field key. BackToForm then returns the typed values and errors to the
 * form, either through a redirect carrying flash or through a direct render of the form page.
 */
#include "controllers/form_flow.h"

#include <algorithm>
#include <utility>

#include "controllers/emails.h"
#include "models/validators.h"

namespace controllers {

namespace {

constexpr size_t kNamedRejects = 3;  // rejected texts named in one message

}  // namespace

ActionResult BackToForm(RequestContext& c, std::string_view form_action, platform::Pairs params,
                        const std::function<void(RequestContext&)>& set_page_values) {
  // Each name's values arrive already joined, and any flash_out entry of the same name is
  // overwritten.
  for (auto& [name, value] : platform::JoinedValues(c.params)) c.flash_out.insert_or_assign(name, value);
  // The redirect is taken only when both the values and the kept errors fit their cookies.
  if (platform::FlashFits(c, c.flash_out) && platform::KeptErrorsFit(c)) {
    c.validation.Keep();
    return ActionResult::Redirect(std::string(form_action), std::move(params));
  }
  // The render path moves the values into flash_in so this very request's page reads them.
  // Clearing flash_out stops them from also being sent on as flash for the next request.
  c.flash_in = std::move(c.flash_out);
  c.flash_out.clear();
  set_page_values(c);
  return ActionResult::RenderPageOf(std::string(form_action));
}

size_t AddressTextCap(int64_t max_lines) {
  // For example, max_lines 100 gives 100*1024 + 65536 = 167936 bytes, and a negative count is
  // clamped to 0, leaving 65536.
  return static_cast<size_t>(std::max<int64_t>(max_lines, 0)) * 1024 + 64 * 1024;
}

bool RefuseOverlongText(RequestContext& c, std::string_view key, size_t cap) {
  auto field = c.params.find(key);
  if (field == c.params.end()) return false;
  size_t bytes = 0;
  for (const std::string& value : field->second) bytes += value.size();
  // The cap is on the sum over every value of the field, and a sum exactly equal to the cap
  // passes.
  if (bytes <= cap) return false;
  // Emptied in place, not replaced: a bound argument refers to these texts.
  for (std::string& value : field->second) std::string().swap(value);
  c.validation.Check(key, "", models::ValidatorError{})
      .Message("入力が長すぎるため、読み込みませんでした。(最大 %d バイト)", static_cast<int64_t>(cap));
  return true;
}

void RecordRejected(RequestContext& c, std::string_view key, std::string_view opening,
                    const std::vector<std::string>& rejected) {
  if (rejected.empty()) return;
  c.validation.Check(key, "", models::ValidatorError{})
      .Message("%s%s)", std::string(opening), joinStringsN(rejected, ", ", kNamedRejects));
}

}  // namespace controllers
