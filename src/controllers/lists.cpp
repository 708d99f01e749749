// Placeholder until the list overview pages are built.
#include "controllers/actions.h"

namespace controllers::App {
ActionResult Index(RequestContext&) { return ActionResult::Error("not built yet", 501); }
ActionResult List(RequestContext&) { return ActionResult::Error("not built yet", 501); }
}  // namespace controllers::App
