#include "controllers/app.h"

namespace controllers {

void RegisterApp(platform::ActionTable* table) {}

}  // namespace controllers
