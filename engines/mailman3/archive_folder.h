#pragma once
// A list's archive folder on this host: whether it can be removed, and its
// removal. Shared by mm-delete (which removes <archive_dir>/prototype/<list>
// itself when it may) and mm-archive-remove (which the list server's user
// runs for it through a narrow sudo rule).

#include <string>

#include "platform/status.h"

namespace mailman3 {

// OK when `folder` and everything in it could be removed by this process:
// the folder is missing (and its parent could be searched to tell), or its
// parent lets us delete entries and every folder inside lets us list and
// delete. An error names the path that stops it and why ("Permission
// denied"); a folder we cannot see into is such an error, never "missing".
// Thread-compatible; reads the file system only.
platform::Status CheckFolderRemovable(const std::string& folder);

// Removes `folder` with everything in it; a missing folder is no error.
platform::Status RemoveFolder(const std::string& folder);

}  // namespace mailman3
