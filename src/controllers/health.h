#pragma once
// The backend engines' part of the deep health check (GET /healthz?deep=1):
// one harmless read per engine.
//
//   mm-lists --check-exist mailweb-healthz    the list engine: must exit 0;
//                                             its "note: " lines on standard
//                                             error are the check's notes
//   user-db mailweb-healthz@example.invalid   the directory: must answer,
//                                             found or not found (exit status
//                                             0 or 1, models/user.h); 2 or
//                                             more, a start failure or a
//                                             signal fail the check
//   ssh-command-local --check                 the forwarding files: must exit
//                                             0; its "note: " lines are the
//                                             check's notes (the local
//                                             stand-in says it is one; the
//                                             mail-host engine checks its
//                                             settings without connecting)
//
// Thread-safe; each check blocks on its command.

#include "platform/actions.h"

namespace controllers {

// Adds the checks above to `table`.
void AddHealthChecks(platform::ActionTable* table);

}  // namespace controllers
