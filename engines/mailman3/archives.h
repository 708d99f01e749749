#pragma once
// Removing a list's archives, which DELETE /lists/{id} leaves behind.
//
// Mailman names the archivers the site enables (GET /lists/{id}/archivers).
// For each one the settings must say how to remove a list's archives: an
// archive_command.NAME command, or for "prototype" the archive_dir folder.
// PlanArchiveRemoval proves all of that before anything is deleted (each
// command answers a dry run, each folder can be seen and removed);
// RemoveArchives then carries the plan out.

#include <string>
#include <vector>

#include "platform/status.h"
#include "rest_client.h"
#include "settings.h"

namespace mailman3 {

struct ArchiveStep {
  std::string archiver;
  std::vector<std::string> command;  // run with the list address added, or
  std::string folder;                // removed with everything in it (may not exist)
};

// The steps for the list `list_id` whose address is `address`; an error
// naming the archiver and the reason when one could not be removed (no way
// configured, a dry run that fails, a folder we cannot see or delete), or
// when Mailman cannot be asked.
platform::Status PlanArchiveRemoval(RestClient& rest, const Settings& settings, const std::string& list_id,
                                    const std::string& address, std::vector<ArchiveStep>* out);

// Runs every step; the first failure names the archiver and the reason (the
// program's first line of standard error, or the file system's error).
platform::Status RemoveArchives(const std::vector<ArchiveStep>& steps, const std::string& address);

}  // namespace mailman3
