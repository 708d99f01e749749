// Changing lists: mm-create, mm-config, mm-delete, mm-members. The runner
// logs each failure; the adapter hands on the failure text it composed.
#include <string>
#include <vector>

#include "mailman/mailman.h"
#include "platform/log.h"
#include "proc/proc.h"

namespace mailman {

namespace {

// Joins the addresses with "," and nothing around them: members a@x and b@x give "a@x,b@x", and no
// members give an empty string, which is still passed as an argument.
std::string JoinEmails(const std::vector<models::MMember>& members) {
  std::string joined;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i > 0) joined += ',';
    joined += members[i].Email;
  }
  return joined;
}

}  // namespace

platform::Status Create(const models::MList& mlist) {
  return proc::Run("mm-create", {mlist.Name, JoinEmails(mlist.Owners), mlist.CreatedBy}).Failure;
}

platform::Status Config(const models::MList& mlist) {
  // All eight arguments are passed even when empty, in fixed order, with the size limit as decimal
  // text.
  return proc::Run("mm-config", {mlist.Name, mlist.Display, mlist.Description, JoinEmails(mlist.Owners),
                                 JoinEmails(mlist.Posters), std::to_string(mlist.PostSizeLimit), mlist.PostFrom,
                                 mlist.ReplyTo})
      .Failure;
}

platform::Status Delete(const models::MList& mlist) {
  return proc::Run("mm-delete", {"--archives", mlist.Name}).Failure;
}

platform::Status MembersSubscribe(const models::MList& mlist, const std::vector<models::MMember>& members) {
  // One input line per member, built before the single run: member a@x named Taro gives "+a@x", a
  // tab, "Taro" and a newline. With no members the input is empty and mm-members still runs.
  std::string input;
  for (const auto& m : members) {
    platform::log::Info("Subscribe: %s: %s", mlist.Name, m.Email);
    input.append("+").append(m.Email).append("\t").append(m.Name).append("\n");
  }
  return proc::Run("mm-members", {mlist.Name}, input).Failure;
}

platform::Status MembersUnsubscribe(const models::MList& mlist, const std::vector<models::MMember>& members) {
  std::string input;
  for (const auto& m : members) {
    platform::log::Info("Unsubscribe: %s: %s", mlist.Name, m.Email);
    // Removal lines carry only the address; the member's name is not sent.
    input.append("-").append(m.Email).append("\n");
  }
  return proc::Run("mm-members", {mlist.Name}, input).Failure;
}

}  // namespace mailman
