#include "controllers/health.h"

#include "platform/ops_endpoints.h"
#include "proc/proc.h"

namespace controllers {

namespace {

platform::Status ListsAnswer() { return proc::Run("mm-lists", {"--check-exist", platform::kHealthList}).Failure; }

// user-db's exit status for an unknown address is not part of its contract;
// a directory it cannot reach shows as a reason on standard error, or as a
// start failure or a signal.
platform::Status DirectoryAnswers() {
  const proc::Result r = proc::Run("user-db", {platform::kHealthAddress});
  if (r.Outcome.ok()) return platform::Status::OK();
  if (r.StderrLines.empty() && r.Outcome.message().starts_with("exit status ")) return platform::Status::OK();
  return r.Failure;
}

}  // namespace

void AddHealthChecks(platform::ActionTable* table) {
  table->AddHealthCheck("mm-lists", ListsAnswer);
  table->AddHealthCheck("user-db", DirectoryAnswers);
}

}  // namespace controllers
