// Changing lists: mm-create, mm-config, mm-delete, mm-members.
#include <string>
#include <vector>

#include "mailman/command.h"
#include "mailman/mailman.h"
#include "platform/log.h"

namespace mailman {

namespace {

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
  return RunCommand("mm-create", {mlist.Name, JoinEmails(mlist.Owners), mlist.CreatedBy}, {}, nullptr);
}

platform::Status Config(const models::MList& mlist) {
  return RunCommand("mm-config",
                    {mlist.Name, mlist.Display, mlist.Description, JoinEmails(mlist.Owners),
                     JoinEmails(mlist.Posters), std::to_string(mlist.PostSizeLimit), mlist.PostFrom, mlist.ReplyTo},
                    {}, nullptr);
}

platform::Status Delete(const models::MList& mlist) {
  return RunCommand("mm-delete", {"--archives", mlist.Name}, {}, nullptr);
}

platform::Status MembersSubscribe(const models::MList& mlist, const std::vector<models::MMember>& members) {
  std::vector<std::string> input;
  input.reserve(members.size());
  for (const auto& m : members) input.push_back("+" + m.Email + "\t" + m.Name + "\n");
  return RunCommand("mm-members", {mlist.Name}, input, nullptr, [&](size_t i) {
    platform::log::Info("Subscribe: %s: %s", mlist.Name, members[i].Email);
  });
}

platform::Status MembersUnsubscribe(const models::MList& mlist, const std::vector<models::MMember>& members) {
  std::vector<std::string> input;
  input.reserve(members.size());
  for (const auto& m : members) input.push_back("-" + m.Email + "\n");
  return RunCommand("mm-members", {mlist.Name}, input, nullptr, [&](size_t i) {
    platform::log::Info("Unsubscribe: %s: %s", mlist.Name, members[i].Email);
  });
}

}  // namespace mailman
