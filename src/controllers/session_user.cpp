/*
 * Reads the values that sign-in left in the request's session, giving empty results rather than
 * failing when a key is absent.
 */
#include "controllers/session_user.h"

#include "platform/text.h"

namespace controllers {

std::string SessionUid(const platform::RequestContext& c) {
  auto it = c.session.find("auth_uid");
  return it == c.session.end() ? std::string() : it->second;
}

std::set<std::string, std::less<>> SessionAddresses(const platform::RequestContext& c) {
  std::set<std::string, std::less<>> addresses;
  auto it = c.session.find("auth_emails");
  if (it == c.session.end()) return addresses;
  // Lowered once before splitting; empty pieces from ",," or a trailing comma are skipped, and
  // repeated addresses collapse in the set.
  const std::string lowered = platform::AsciiLower(it->second);
  for (std::string_view a : platform::Split(lowered, ',')) {
    if (!a.empty()) addresses.emplace(a);
  }
  return addresses;
}

}  // namespace controllers
