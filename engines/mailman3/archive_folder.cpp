#include "archive_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace mailman3 {

namespace {

namespace fs = std::filesystem;

// Checked with the effective ids, which are the ones that will delete.
platform::Status NeedAccess(const fs::path& path, int mode, const char* what) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return platform::Status::OK();
  return platform::Status::Error(std::string("cannot ") + what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

platform::Status CheckFolderRemovable(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    // ENOENT means every folder on the way could be searched: truly missing.
    if (errno == ENOENT) return platform::Status::OK();
    return platform::Status::Error("cannot see " + folder + ": " + std::strerror(errno));
  }
  const fs::path path(folder);
  platform::Status s = NeedAccess(path.parent_path(), W_OK | X_OK, "delete entries of");
  if (!s.ok() || !S_ISDIR(st.st_mode)) return s;
  s = NeedAccess(path, R_OK | W_OK | X_OK, "empty");
  if (!s.ok()) return s;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;  // a link goes, not what it points to
    s = NeedAccess(it->path(), R_OK | W_OK | X_OK, "empty");
    if (!s.ok()) return s;
  }
  if (ec) return platform::Status::Error("cannot read " + folder + ": " + ec.message());
  return platform::Status::OK();
}

platform::Status RemoveFolder(const std::string& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec) return platform::Status::Error(folder + ": " + ec.message());
  return platform::Status::OK();
}

}  // namespace mailman3
