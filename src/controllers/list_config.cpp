// Placeholder until list settings and deletion are built.
#include "controllers/actions.h"

namespace controllers::App {
ActionResult Config(RequestContext&, const std::string&) { return ActionResult::Error("not built yet", 501); }
ActionResult ConfigDo(RequestContext&, const std::string&, models::MList, const std::string&, const std::string&) { return ActionResult::Error("not built yet", 501); }
ActionResult Delete(RequestContext&, const std::string&) { return ActionResult::Error("not built yet", 501); }
ActionResult DeleteDo(RequestContext&, const std::string&) { return ActionResult::Error("not built yet", 501); }
}  // namespace controllers::App
