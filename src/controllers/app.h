#pragma once
// The controller App: its actions and the sign-in gate, registered with the
// frame at start.

#include "platform/actions.h"

namespace controllers {

// Adds every action of App and the gate that runs before each of them.
void RegisterApp(platform::ActionTable* table);

}  // namespace controllers
