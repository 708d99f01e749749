// mm-delete [--archives] NAME
//
// Deletes the list NAME from Mailman; with --archives also its archives in
// every archiver the site enables. Whether every archive can be removed is
// checked before the list is deleted: when one cannot, nothing is deleted
// and the reason says which. Fails when there is no such list.
#include <string>

#include "archives.h"
#include "checks.h"
#include "common/engine_config.h"
#include "mailman.h"

namespace {

void DieOn(const platform::Status& st) {
  if (!st.ok()) engines::Die(st.message());
}

}  // namespace

int main(int argc, char** argv) {
  bool archives = false;
  std::string name;
  if (argc == 3 && std::string(argv[1]) == "--archives") {
    archives = true;
    name = argv[2];
  } else if (argc == 2) {
    name = argv[1];
  } else {
    engines::Die("usage: mm-delete [--archives] NAME");
  }
  const mailman3::Settings settings = mailman3::LoadSettingsOrDie();
  mailman3::RestClient rest(settings);

  const bool plausible = !name.empty() && name.find_first_of("/@ \t\r\n") == std::string::npos;
  if (!plausible) engines::Die("no such list: " + name);
  const std::string id = mailman3::ListId(name, settings.domain);
  mailman3::RestResponse r;
  DieOn(rest.Get(mailman3::ListPath(id), &r));
  if (r.status == 404) engines::Die("no such list: " + name);
  if (!r.ok()) DieOn(mailman3::Failure("reading the list " + name, r));
  nlohmann::json list;
  DieOn(mailman3::ParseObject(r, &list));
  auto fqdn = list.find("fqdn_listname");
  const std::string address =
      fqdn != list.end() && fqdn->is_string() ? fqdn->get<std::string>() : mailman3::Lower(name) + "@" + settings.domain;

  std::vector<mailman3::ArchiveStep> steps;
  if (archives) DieOn(mailman3::PlanArchiveRemoval(rest, settings, id, address, &steps));

  DieOn(rest.Delete(mailman3::ListPath(id), {}, &r));
  if (r.status == 404) engines::Die("no such list: " + name);
  if (!r.ok()) DieOn(mailman3::Failure("deleting the list " + name, r));

  platform::Status st = mailman3::RemoveArchives(steps, address);
  if (!st.ok()) engines::Die("the list " + name + " was deleted, but its archives were not: " + st.message());
  return 0;
}
