#pragma once
// The program's entry, in start-up order:
//   1. the command line (usage and exit 2 on a bad flag, exit 0 for -h);
//   2. the base directory and conf/app.conf for the run mode (a file that
//      cannot be parsed stops the program; a missing one gives defaults);
//   3. the log destination (log.file, log.level), then the limit of open
//      files: the soft limit is raised to the hard one, and a limit that
//      cannot hold http.max_connections plus the server's own descriptors
//      (64 plus 8 per http.threads thread) stops the program with a message
//      naming both numbers;
//   4. the state store (state.url or state.path; one that cannot be opened
//      stops the program);
//   5. "starting" logged, then the controllers registered by `register_app`
//      (an error from it stops the program);
//   6. the server started on the -port flag or, when it is 0, on http.port
//      (default 9000), and "mailweb: started (version V, pid P, run mode
//      \"M\", listening on ADDRESS:PORT)" logged at any log.level; READY=1
//      to systemd once the port accepts, and WATCHDOG=1 at half the unit's
//      watchdog interval from the I/O loop (systemd.h); the deep health
//      check once (http.health_at_start), its notes at warn in the
//      production run mode (kProductionRunMode), at info in any other;
//   7. on SIGHUP: log.file reopened (log::Reopen, for logrotate) and a line
//      saying so; nothing else is reloaded, and the server goes on;
//   8. on SIGTERM or SIGINT: STOPPING=1, the port closed, requests in flight
//      finished (Server::Shutdown) within http.shutdown_timeout seconds
//      (default 30), "mailweb: stopped (version V, pid P)" at any log.level,
//      exit 0; after the timeout an error naming how many requests were
//      still running, and exit 1.

#include <functional>
#include <string_view>

#include "platform/actions.h"
#include "platform/config.h"
#include "platform/state_store.h"
#include "platform/status.h"

namespace platform {

// Fills the action table with the application's actions and interceptors,
// which may keep `store` (it outlives them). An error (a setting that cannot
// be used) stops the program.
using RegisterApp = std::function<Status(ActionTable*, const Config&, StateStore*)>;

// The run mode of an installed site (the unit's -runMode): the one in which
// an engine's note (a stand-in, a slower way) is a warning at start.
inline constexpr std::string_view kProductionRunMode = "prod";

// Returns the process's exit status. `version` is the program's own, for
// the start and stop lines of the log.
int Main(int argc, char** argv, const RegisterApp& register_app, std::string_view version);

}  // namespace platform
