// mm-create NAME OWNERS CREATED_BY
//
// Makes the list NAME in the configured domain with the owners OWNERS
// (addresses joined by ",") and the creator CREATED_BY, with the local
// command's initial settings: display name NAME, no description, posts up to
// 10 MB, posting by anyone, no reply-to. Fails when the list exists. When a
// step after the list was made fails, the half-made list is deleted again,
// so the name stays free and nothing is left without its owners.
#include <string>

#include "checks.h"
#include "common/engine_config.h"
#include "list_fields.h"
#include "mailman.h"

namespace {

using mailman3::RestClient;
using mailman3::RestResponse;
using platform::Status;

constexpr int64_t kInitialSizeMb = 10;

Status Configure(RestClient& rest, const std::string& id, const std::string& name,
                 const std::vector<std::string>& owners, const std::string& created_by) {
  RestResponse r;
  Status st = rest.Patch(mailman3::ListPath(id) + "/config",
                         {{"display_name", name},
                          {"description", ""},
                          {"max_message_size", std::to_string(mailman3::KilobytesFromMegabytes(kInitialSizeMb))},
                          {"default_member_action", "accept"},
                          {"default_nonmember_action", "accept"},
                          {"reply_goes_to_list", "no_munging"},
                          {"linked_newsgroup", mailman3::NewsgroupForCreatedBy(created_by)}},
                         &r);
  if (!st.ok()) return st;
  if (!r.ok()) return mailman3::Failure("setting up the list", r);
  for (const auto& owner : owners) {
    st = mailman3::AddOwner(rest, id, mailman3::Lower(owner));
    if (!st.ok()) return st;
  }
  return Status::OK();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) engines::Die("usage: mm-create NAME OWNERS CREATED_BY");
  const std::string name = argv[1];
  mailman3::CheckListNameOrDie(name);
  const auto owners = mailman3::AddressesOrDie(argv[2], "owner");
  const std::string created_by = argv[3];
  mailman3::CheckTextOrDie(created_by, "the creator");
  const mailman3::Settings settings = mailman3::LoadSettingsOrDie();
  RestClient rest(settings);

  const std::string id = mailman3::ListId(name, settings.domain);
  nlohmann::json config;
  bool found = false;
  Status st = mailman3::GetConfig(rest, id, &config, &found);
  if (!st.ok()) engines::Die(st.message());
  if (found) engines::Die("list already exists: " + name);

  RestResponse r;
  st = rest.Post("/lists", {{"fqdn_listname", name + "@" + settings.domain}}, &r);
  if (!st.ok()) engines::Die(st.message());
  if (!r.ok()) engines::Die(mailman3::Failure("creating the list " + name, r).message());

  st = Configure(rest, id, name, owners, created_by);
  if (!st.ok()) {
    RestResponse undo;
    const Status undone = rest.Delete(mailman3::ListPath(id), {}, &undo);
    const bool gone = undone.ok() && (undo.ok() || undo.status == 404);
    engines::Die(st.message() + (gone ? "; the list was not created" : "; the half-made list " + name + " remains"));
  }
  return 0;
}
