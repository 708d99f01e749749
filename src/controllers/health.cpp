#include "controllers/health.h"

#include <optional>

#include "models/user.h"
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

// The directory answers when the lookup does: found or not found (the
// unknown address normally is), never "could not ask".
platform::Status DirectoryAnswers(std::vector<std::string>*) {
  std::optional<models::User> user;
  return models::GetUserByEmail(platform::kHealthAddress, &user);
}

}  // namespace

void AddHealthChecks(platform::ActionTable* table) {
  table->AddHealthCheck("mm-lists", ListsAnswer);
  table->AddHealthCheck("user-db", DirectoryAnswers);
  table->AddHealthCheck("ssh-command-local", ForwardingAnswers);
}

}  // namespace controllers
