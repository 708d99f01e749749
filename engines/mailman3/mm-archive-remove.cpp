// mm-archive-remove FOLDER [--dry-run] ADDRESS
//
// Removes the archives of the list ADDRESS kept in FOLDER/ADDRESS (the
// prototype archiver's layout), or with --dry-run only checks that it could.
// Meant to run as the list server's user, through a sudo rule that fixes
// FOLDER, as archive_command.prototype of mm-delete:
//
//   mailweb ALL=(list) NOPASSWD: /usr/lib/mailweb/mailman3/mm-archive-remove /var/lib/mailman3/archives/prototype *
//
// ADDRESS is data: a list address, never a path or an option.
#include <string>

#include "archive_folder.h"
#include "common/engine_config.h"

int main(int argc, char** argv) {
  bool dry_run = false;
  std::string folder, address;
  if (argc == 4 && std::string(argv[2]) == "--dry-run") {
    dry_run = true;
    folder = argv[1];
    address = argv[3];
  } else if (argc == 3) {
    folder = argv[1];
    address = argv[2];
  } else {
    engines::Die("usage: mm-archive-remove FOLDER [--dry-run] ADDRESS");
  }
  const bool plausible = address.find('@') != std::string::npos && address.front() != '@' &&
                         address.front() != '.' && address.find('/') == std::string::npos;
  if (!plausible) engines::Die("not a list address: " + address);
  const std::string path = folder + "/" + address;
  platform::Status s = dry_run ? mailman3::CheckFolderRemovable(path) : mailman3::RemoveFolder(path);
  if (!s.ok()) engines::Die(s.message());
  return 0;
}
