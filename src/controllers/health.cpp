#include "controllers/health.h"

#include "platform/ops_endpoints.h"
#include "proc/proc.h"

namespace controllers {

namespace {

// An engine that works in a lesser way says so in "note: " lines on
// standard error.
platform::Status WithNotes(proc::Result r, std::vector<std::string>* notes) {
  for (auto& line : r.StderrLines) {
    if (line.starts_with(proc::kNotePrefix)) notes->push_back(std::move(line));
  }
  return r.Failure;
}

platform::Status ListsAnswer(std::vector<std::string>* notes) {
  return WithNotes(proc::Run("mm-lists", {"--check-exist", platform::kHealthList}), notes);
}

// The forwarding command has no read without a user: it answers a question
// of its own.
platform::Status ForwardingAnswers(std::vector<std::string>* notes) {
  return WithNotes(proc::Run("ssh-command-local", {"--check"}), notes);
}

// user-db's exit status for an unknown address is not part of its contract;
// a directory it cannot reach shows as a reason on standard error, or as a
// start failure or a signal.
platform::Status DirectoryAnswers(std::vector<std::string>*) {
  const proc::Result r = proc::Run("user-db", {platform::kHealthAddress});
  if (r.Outcome.ok()) return platform::Status::OK();
  if (r.StderrLines.empty() && r.Outcome.message().starts_with("exit status ")) return platform::Status::OK();
  return r.Failure;
}

}  // namespace

void AddHealthChecks(platform::ActionTable* table) {
  table->AddHealthCheck("mm-lists", ListsAnswer);
  table->AddHealthCheck("user-db", DirectoryAnswers);
  table->AddHealthCheck("ssh-command-local", ForwardingAnswers);
}

}  // namespace controllers
