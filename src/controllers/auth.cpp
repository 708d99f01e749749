// Placeholder until the sign-in gate and actions are built.
#include "controllers/actions.h"

namespace controllers {
std::optional<ActionResult> checkAuthentication(RequestContext&) { return std::nullopt; }
std::optional<ActionResult> checkHTTPAuthentication(RequestContext&) { return std::nullopt; }
ActionResult requireHTTPAuthentication(RequestContext&) { return ActionResult::Error("not built yet", 501); }
namespace App {
ActionResult Login(RequestContext&) { return ActionResult::Error("not built yet", 501); }
ActionResult LoginDo(RequestContext&, const std::string&, const std::string&) { return ActionResult::Error("not built yet", 501); }
ActionResult Logout(RequestContext&) { return ActionResult::Error("not built yet", 501); }
}  // namespace App
}  // namespace controllers
