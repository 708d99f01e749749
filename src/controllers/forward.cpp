// The forwarding page (App.Forward) and its form post (App.ForwardDo).
//
// The user is always the session's auth_uid; no parameter names another
// user. Backend failures become an "error" message on the forwarding page
// rather than the error page; the message names the request id, under
// which the log holds the backend's own text, instead of that text.
#include <fmt/printf.h>

#include <optional>
#include <set>

#include "controllers/actions.h"
#include "controllers/emails.h"
#include "controllers/form_flow.h"
#include "controllers/history.h"
#include "controllers/page_values.h"
#include "controllers/session_user.h"
#include "models/validators.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/views.h"

namespace controllers::App {

namespace {

// What a failure message holds in its parentheses: the request whose log
// lines tell what failed.
std::string FailureReference(const RequestContext& c) { return "お問い合わせ番号: " + c.request_id; }

// The three form fields as the stored settings fill them.
void FillForm(const models::Forward& forward, platform::Flash& flash) {
  const std::string addresses = platform::Join(forward.Addresses, "\n");
  std::string mobiles;
  for (const auto& m : forward.MobileAddresses) mobiles += fmt::sprintf("%s %d\n", m.Email, m.SizeMax);
  flash.insert_or_assign("forward.Local", forward.Local ? "true" : "false");
  flash.insert_or_assign("addressesStr", addresses);
  flash.insert_or_assign("mobileAddressesSizesStr", mobiles);
}

// Loads the stored settings for the forwarding page: the page value
// `forward`, or, when they cannot be read, the message under "error" in
// FlashIn (after the one already there) and no value. Returns the settings when they were read.
std::optional<models::Forward> LoadForPage(RequestContext& c) {
  models::Forward forward;
  if (platform::Status s = models::LoadForwardForUser(SessionUid(c), &forward); !s.ok()) {
    // After a failed save its own message comes first: both are true.
    const std::string message = fmt::sprintf("現在の転送設定の取得に失敗しました。(%s)", FailureReference(c));
    auto [error, added] = c.flash_in.try_emplace("error", message);
    if (!added && error->second != message) error->second += " " + message;
    return std::nullopt;
  }
  c.page_values.set("forward", ForwardValue(forward));
  return forward;
}

}  // namespace

ActionResult Forward(RequestContext& c) {
  auto success = c.flash_in.find("success");
  const bool fill = c.flash_in.empty() || (success != c.flash_in.end() && !success->second.empty());
  std::optional<models::Forward> forward = LoadForPage(c);
  if (forward && fill) FillForm(*forward, c.flash_in);
  return ActionResult::Render();
}

ActionResult ForwardDo(RequestContext& c, const ChangeHistory& history, models::Forward forward,
                       const std::string& addressesStr, const std::string& mobileAddressesSizesStr) {
  if (platform::IsNonEmpty(c.params, "cancel")) return ActionResult::Redirect("App.Forward");
  // "修正する" on the confirmation page: back to the form with the values as typed.
  if (platform::IsNonEmpty(c.params, "edit")) {
    return BackToForm(c, "App.Forward", {}, [](RequestContext& c) { LoadForPage(c); });
  }

  // Every target costs the mail server work on each message, so their
  // number is capped. A count over the cap is recorded before the other
  // checks, making it the message shown beside its field; each typed line
  // counts, valid or not.
  const models::ForwardLimits limits = models::ForwardLimitsFromConfig(c.config);
  // Both fields are looked at ("|", not "||"), so each gets its message.
  const bool overlong = RefuseOverlongText(c, "addressesStr", AddressTextCap(limits.max_addresses)) |
                        RefuseOverlongText(c, "mobileAddressesSizesStr", AddressTextCap(limits.max_mobile));
  if (overlong) return BackToForm(c, "App.Forward", {}, [](RequestContext& c) { LoadForPage(c); });
  auto [members, invalid] = splitEmailsStr(c.config, addressesStr);
  auto split_mobiles = splitEmailsSizeStr(mobileAddressesSizesStr);
  if (static_cast<int64_t>(members.size()) > limits.max_addresses) {
    c.validation.Check("addressesStr", "", models::ValidatorError{})
        .Message("転送先が多すぎます。(最大 %d件)", limits.max_addresses);
  }
  if (static_cast<int64_t>(split_mobiles.emails.size() + split_mobiles.emails_invalid.size()) > limits.max_mobile) {
    c.validation.Check("mobileAddressesSizesStr", "", models::ValidatorError{})
        .Message("転送先(モバイル)が多すぎます。(最大 %d件)", limits.max_mobile);
  }

  // Ordinary addresses: besides the e-mail rules, none that the mail server
  // would run as a command or write to as a file.
  const std::set<std::string> not_emails(invalid.begin(), invalid.end());
  for (const auto& m : members) {
    if (not_emails.count(m.Email) == 0 && !models::IsForwardableAddress(m.Email)) invalid.push_back(m.Email);
  }
  RecordRejected(c, "addressesStr", "転送先に不正なメールアドレスが含まれています。(", invalid);

  // Mail sent on to one of the user's own addresses comes back to them: a
  // loop, or a second copy beside the one kept.
  const auto own = SessionAddresses(c);
  std::vector<std::string> own_targets;
  for (const auto& m : members) {
    if (not_emails.count(m.Email) == 0 && own.count(platform::AsciiLower(m.Email)) > 0) own_targets.push_back(m.Email);
  }
  RecordRejected(c, "addressesStr", "自分のメールアドレスは転送先に指定できません。(", own_targets);

  auto& mobiles = split_mobiles.emails;
  auto& mobiles_invalid = split_mobiles.emails_invalid;
  const std::set<std::string> unreadable(split_mobiles.sizes_unreadable.begin(), split_mobiles.sizes_unreadable.end());
  forward.MobileAddresses.clear();
  bool size_too_large = false;
  std::vector<std::string> bad_sizes, own_mobiles;
  for (auto& m : mobiles) {
    if (!models::IsForwardableAddress(m.Email)) {
      mobiles_invalid.push_back(m.Email);
      continue;
    }
    if (own.count(platform::AsciiLower(m.Email)) > 0) own_mobiles.push_back(m.Email);
    // A size that is no whole number, or none above 0, would cut every
    // message to nothing without a word.
    if (unreadable.count(m.Email) > 0 || m.SizeMax < 1) bad_sizes.push_back(m.Email);
    size_too_large = size_too_large || m.SizeMax > models::kMobileSizeMaxLimit;
    forward.MobileAddresses.push_back(std::move(m));
  }
  RecordRejected(c, "mobileAddressesSizesStr", "転送先(モバイル)に不正なメールアドレスが含まれています。(",
                 mobiles_invalid);
  RecordRejected(c, "mobileAddressesSizesStr", "自分のメールアドレスは転送先に指定できません。(", own_mobiles);
  RecordRejected(c, "mobileAddressesSizesStr",
                 "転送先(モバイル)の文字数は1から9999までの整数で指定してください。(", bad_sizes);
  // The mail-filter file reads sizes back with at most four digits; a larger
  // one would be silently lost at the next load.
  if (size_too_large) {
    c.validation.Check("mobileAddressesSizesStr", "", models::ValidatorError{})
        .Message("転送先(モバイル)の文字数が大きすぎます。(最大 %d文字)", models::kMobileSizeMaxLimit);
  }

  if (c.validation.HasErrors()) {
    return BackToForm(c, "App.Forward", {}, [](RequestContext& c) { LoadForPage(c); });
  }

  forward.Addresses.clear();
  for (auto& m : members) forward.Addresses.push_back(std::move(m.Email));  // a name after the address is dropped
  if (forward.Addresses.empty() && !forward.Local) {
    c.flash_in.insert_or_assign(
        "error", "転送先メールアドレス(通常)が指定されていません。メールをサーバーに残す設定を有効にします。");
    forward.Local = true;
  }

  if (!platform::IsNonEmpty(c.params, "confirm")) {
    std::vector<std::string> sizes;
    for (const auto& m : forward.MobileAddresses) sizes.push_back(fmt::sprintf("%s (%d文字)", m.Email, m.SizeMax));
    c.page_values.set("forward", ForwardValue(forward));
    c.page_values.set("addressesStr", platform::TextValue(addressesStr));
    c.page_values.set("mobileAddressesSizesStr", platform::TextValue(mobileAddressesSizesStr));
    c.page_values.set("maddrs_sizes", TextsValue(sizes));
    return ActionResult::Render();
  }

  // The settings before, for the history; unreadable ones are recorded as
  // unknown rather than stopping the change.
  std::optional<models::Forward> before(std::in_place);
  if (!models::LoadForwardForUser(SessionUid(c), &*before).ok()) before.reset();
  if (platform::Status s = models::SetForward(c.config, SessionUid(c), forward); !s.ok()) {
    // The save writes two files: read them back to tell what the failed
    // run left, and keep the typing for a retry.
    std::optional<models::Forward> now(std::in_place);
    if (!models::LoadForwardForUser(SessionUid(c), &*now).ok()) now.reset();
    if (!now || !ForwardChange(now, forward).settings.empty()) {
      std::string message = fmt::sprintf("転送設定の変更に失敗しました。(%s)", FailureReference(c));
      if (!now || !before) {
        message += " 変更の一部が反映されている可能性があります。転送設定のページで現在の設定を確かめてください。";
      } else if (const models::ChangeDetail done = ForwardChange(before, *now); !done.settings.empty()) {
        history.Record(c, kKindForward, "", done);
        std::string labels;
        for (const auto& change : done.settings) labels += (labels.empty() ? "" : "、") + SettingLabel(change.key);
        message += " 変更の一部 (" + labels + ") は反映されています。";
      } else {
        message += " 変更は行われていません。";
      }
      c.flash_out.insert_or_assign("error", message);
      return BackToForm(c, "App.Forward", {}, [](RequestContext& c) { LoadForPage(c); });
    }
    // Both files hold the new settings: the run failed after its work.
    platform::log::Warn("Forward: %s: the save failed, but the files hold the new settings", SessionUid(c));
  }
  history.Record(c, kKindForward, "", ForwardChange(before, forward));
  c.flash_out.insert_or_assign("success", "転送設定を変更しました。");
  return ActionResult::Redirect("App.Forward");
}

}  // namespace controllers::App
