#pragma once
// The static-file controller, for the deployment's fixed files.
//
// Route targets, with the directory relative to the base directory unless it
// is absolute and the file taken from the route's "filepath" placeholder
// unless the target names it:
//   Static.Serve("public")                   a file under public/
//   Static.Serve("public", "favicon.ico")    that one file
//   Static.ServeDir("public")                a file, or a directory listing
//   Static.ServeModule("m", "public")        the same from modules/m/public
//   Static.ServeModuleDir("m", "public")
//
// A path that leads outside the directory (by "..", an absolute path or a
// symbolic link) and a missing file give the 404 page; so does a directory
// where listings are not allowed. No file outside the directory is served.

#include <string>

#include "platform/actions.h"

namespace platform {

// Adds the four operations to `table`, serving below `base_dir`.
void RegisterStaticFiles(ActionTable* table, const std::string& base_dir);

}  // namespace platform
