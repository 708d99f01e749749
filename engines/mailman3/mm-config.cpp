// mm-config NAME DISPLAY DESCRIPTION OWNERS POSTERS SIZE POST_FROM REPLY_TO
//
// Sets every setting of the list NAME. OWNERS and POSTERS are addresses
// joined by "," (either may be empty); SIZE is whole megabytes above 0;
// POST_FROM is "any", "members" or "posters"; REPLY_TO is "none", "list" or
// one of Mailman's own words (kept as read). Every argument is checked
// before anything changes. The settings go in one request; then owners are
// added before the old ones are removed (the list is never without its
// owners), and members' moderation follows the posters.
#include <set>
#include <string>

#include "checks.h"
#include "common/engine_config.h"
#include "list_fields.h"
#include "mailman.h"
#include "plugin_client.h"

namespace {

using mailman3::RestClient;
using mailman3::RestResponse;
using platform::Status;

// Whole megabytes above 0 that Mailman's kilobytes can hold.
bool PositiveMegabytes(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 7) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return v > 0 && v <= 2000000;
}

void DieOn(const Status& st) {
  if (!st.ok()) engines::Die(st.message());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    engines::Die("usage: mm-config NAME DISPLAY DESCRIPTION OWNERS POSTERS SIZE POST_FROM REPLY_TO");
  }
  const std::string name = argv[1], display = argv[2], description = argv[3];
  mailman3::CheckTextOrDie(display, "the display name");
  mailman3::CheckTextOrDie(description, "the description");
  const auto owners = mailman3::AddressesOrDie(argv[4], "owner");
  const auto posters = mailman3::AddressesOrDie(argv[5], "poster");
  int64_t size = 0;
  if (!PositiveMegabytes(argv[6], &size)) engines::Die("invalid post size limit: \"" + std::string(argv[6]) + "\"");
  const std::string post_from = argv[7], reply_to = argv[8];
  mailman3::PostActions actions;
  if (!mailman3::ActionsForPostFrom(post_from, &actions)) {
    engines::Die("invalid post policy (any, members or posters): \"" + post_from + "\"");
  }
  std::string munging;
  if (!mailman3::MungingForReplyTo(reply_to, &munging)) {
    engines::Die("invalid reply-to policy (none or list): \"" + reply_to + "\"");
  }
  const mailman3::Settings settings = mailman3::LoadSettingsOrDie();
  RestClient rest(settings);

  const bool plausible = !name.empty() && name.find_first_of("/@ \t\r\n") == std::string::npos;
  if (!plausible) engines::Die("no such list: " + name);
  const std::string id = mailman3::ListId(name, settings.domain);
  nlohmann::json config;
  bool found = false;
  DieOn(mailman3::GetConfig(rest, id, &config, &found));
  if (!found) engines::Die("no such list: " + name);

  std::set<std::string> poster_set;
  mailman3::Form form = {{"display_name", display},
                         {"description", description},
                         {"max_message_size", std::to_string(mailman3::KilobytesFromMegabytes(size))},
                         {"default_member_action", actions.member},
                         {"default_nonmember_action", actions.nonmember},
                         {"reply_goes_to_list", munging}};
  for (const auto& p : posters) {
    poster_set.insert(mailman3::Lower(p));
    form.emplace_back("accept_these_nonmembers", mailman3::Lower(p));
  }
  // Without a value the field would be left as it is: an empty text clears it.
  if (posters.empty()) form.emplace_back("accept_these_nonmembers", "");
  RestResponse r;
  DieOn(rest.Patch(mailman3::ListPath(id) + "/config", form, &r));
  if (!r.ok()) DieOn(mailman3::Failure("changing the settings of " + name, r));

  std::vector<mailman3::RosterEntry> current;
  DieOn(mailman3::GetRoster(rest, id, "owner", &current));
  std::set<std::string> have, want;
  for (const auto& o : current) have.insert(mailman3::Lower(o.email));
  for (const auto& o : owners) want.insert(mailman3::Lower(o));
  for (const auto& o : owners) {
    if (!have.count(mailman3::Lower(o))) DieOn(mailman3::AddOwner(rest, id, mailman3::Lower(o)));
  }
  for (const auto& o : current) {
    if (!want.count(mailman3::Lower(o.email))) DieOn(mailman3::RemoveMembership(rest, o.member_id));
  }

  bool absent = false;
  DieOn(mailman3::PluginSyncModeration(rest, settings, id, &absent));
  if (!absent) return 0;
  std::vector<mailman3::RosterEntry> members;
  DieOn(mailman3::GetRoster(rest, id, "member", &members));
  DieOn(mailman3::SyncModeration(settings, members, poster_set));
  return 0;
}
