// Placeholder until list creation is built.
#include "controllers/actions.h"

namespace controllers::App {
ActionResult Create(RequestContext&) { return ActionResult::Error("not built yet", 501); }
ActionResult CreateDo(RequestContext&, models::MList, const std::string&, const std::string&) { return ActionResult::Error("not built yet", 501); }
}  // namespace controllers::App
