// Placeholder until the forwarding page is built.
#include "controllers/actions.h"

namespace controllers::App {
ActionResult Forward(RequestContext&) { return ActionResult::Error("not built yet", 501); }
ActionResult ForwardDo(RequestContext&, models::Forward, const std::string&, const std::string&) { return ActionResult::Error("not built yet", 501); }
}  // namespace controllers::App
