// Placeholder until member editing is built.
#include "controllers/actions.h"

namespace controllers::App {
ActionResult Members(RequestContext&, const std::string&) { return ActionResult::Error("not built yet", 501); }
ActionResult MembersDo(RequestContext&, const std::string&, const std::string&) { return ActionResult::Error("not built yet", 501); }
}  // namespace controllers::App
