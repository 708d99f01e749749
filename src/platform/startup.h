#pragma once
// The program's entry, in start-up order:
//   1. the command line (usage and exit 2 on a bad flag, exit 0 for -h);
//   2. the base directory and conf/app.conf for the run mode (a file that
//      cannot be parsed stops the program; a missing one gives defaults);
//   3. the log destination (log.file);
//   4. "starting" logged, then the controllers registered by `register_app`;
//   5. the server started on the -port flag or, when it is 0, on http.port
//      (default 9000), serving until the process is stopped.

#include <functional>

#include "platform/actions.h"
#include "platform/config.h"

namespace platform {

// Fills the action table with the application's actions and interceptors.
using RegisterApp = std::function<void(ActionTable*)>;

// Returns the process's exit status.
int Main(int argc, char** argv, const RegisterApp& register_app);

}  // namespace platform
