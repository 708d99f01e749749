#pragma once
// The program's entry, in start-up order:
//   1. the command line (usage and exit 2 on a bad flag, exit 0 for -h);
//   2. the base directory and conf/app.conf for the run mode (a file that
//      cannot be parsed stops the program; a missing one gives defaults);
//   3. the log destination (log.file, log.level);
//   4. the state store (state.url or state.path; one that cannot be opened
//      stops the program);
//   5. "starting" logged, then the controllers registered by `register_app`
//      (an error from it stops the program);
//   6. the server started on the -port flag or, when it is 0, on http.port
//      (default 9000), serving until the process is stopped.

#include <functional>

#include "platform/actions.h"
#include "platform/config.h"
#include "platform/state_store.h"
#include "platform/status.h"

namespace platform {

// Fills the action table with the application's actions and interceptors,
// which may keep `store` (it outlives them). An error (a setting that cannot
// be used) stops the program.
using RegisterApp = std::function<Status(ActionTable*, const Config&, StateStore*)>;

// Returns the process's exit status.
int Main(int argc, char** argv, const RegisterApp& register_app);

}  // namespace platform
