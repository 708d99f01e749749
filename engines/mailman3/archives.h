#pragma once
// Removing a list's archives, which DELETE /lists/{id} leaves behind.
//
// Mailman names the archivers the site enables (GET /lists/{id}/archivers).
// For each one the settings must say how to remove a list's archives: an
// archive_command.NAME program, or for "prototype" the archive_dir folder.
// PlanArchiveRemoval checks all of that before anything is deleted;
// RemoveArchives then carries the plan out.

#include <string>
#include <vector>

#include "platform/status.h"
#include "rest_client.h"
#include "settings.h"

namespace mailman3 {

struct ArchiveStep {
  std::string archiver;
  std::string command;  // run with the list address, or
  std::string folder;   // removed with everything in it (may not exist)
};

// The steps for the list `list_id` whose address is `address`; an error
// naming the archiver when one cannot be removed, or when Mailman cannot be
// asked.
platform::Status PlanArchiveRemoval(RestClient& rest, const Settings& settings, const std::string& list_id,
                                    const std::string& address, std::vector<ArchiveStep>* out);

// Runs every step; the first failure names the archiver and the reason (the
// program's first line of standard error, or the file system's error).
platform::Status RemoveArchives(const std::vector<ArchiveStep>& steps, const std::string& address);

}  // namespace mailman3
