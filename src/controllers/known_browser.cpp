/*
 * Reads and rewrites the device cookie's pairs of folded account name and device id. KnownDeviceId
 * finds the id for a typed account, and RememberDevice replaces or appends one, dropping the
 * oldest pairs.
 */
#include "controllers/known_browser.h"

#include <algorithm>

#include "controllers/sign_in_guard.h"
#include "platform/session_stamp.h"

namespace controllers {

namespace {

constexpr size_t kAccountsKept = 4;

}  // namespace

std::string KnownDeviceId(const platform::RequestContext& c, std::string_view account) {
  const std::optional<std::string> folded = FoldAccountName(account);
  if (!folded || folded->empty()) return {};
  for (const auto& [name, id] : c.device) {
    if (name == *folded) return id;
  }
  return {};
}

void RememberDevice(platform::RequestContext& c, std::string_view folded) {
  if (folded.empty()) return;
  // Starts from a list already rewritten in this request, so two calls in one request keep both
  // changes.
  platform::Pairs kept = c.device_out ? *c.device_out : c.device;
  std::erase_if(kept, [&](const auto& pair) { return pair.first == folded; });
  while (kept.size() >= kAccountsKept) kept.erase(kept.begin());
  kept.emplace_back(std::string(folded), platform::NewSessionId());
  c.device_out = std::move(kept);
}

}  // namespace controllers
