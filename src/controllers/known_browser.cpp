#include "controllers/known_browser.h"

#include <algorithm>

#include "platform/session_stamp.h"
#include "platform/unicode.h"

namespace controllers {

namespace {

constexpr size_t kAccountsKept = 4;
constexpr size_t kLongestName = 256;

}  // namespace

std::string KnownDeviceId(const platform::RequestContext& c, std::string_view account) {
  const std::optional<std::string> folded = platform::FoldName(account);
  if (!folded || folded->empty()) return {};
  for (const auto& [name, id] : c.device) {
    if (name == *folded) return id;
  }
  return {};
}

void RememberDevice(platform::RequestContext& c, std::string_view folded) {
  if (folded.empty() || folded.size() > kLongestName) return;
  platform::Pairs kept = c.device_out ? *c.device_out : c.device;
  std::erase_if(kept, [&](const auto& pair) { return pair.first == folded; });
  while (kept.size() >= kAccountsKept) kept.erase(kept.begin());
  kept.emplace_back(std::string(folded), platform::NewSessionId());
  c.device_out = std::move(kept);
}

}  // namespace controllers
