/*
 * TempDir creates a uniquely named directory under the system temp path and removes its whole tree
 * on destruction, ignoring errors. Write and WriteExecutable place files inside it. PathPrepend
 * changes PATH for its lifetime, and ReadFile reads a whole file.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "mailweb-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in pattern's own buffer, so pattern then holds the created name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Write(std::string_view relative, std::string_view content) const {
  fs::path p = fs::path(path_) / relative;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p.string();
}

std::string TempDir::WriteExecutable(std::string_view relative, std::string_view content) const {
  std::string p = Write(relative, content);
  // The resulting mode is rwxr-xr-x, so a fake command written here can be run.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
  return p;
}

PathPrepend::PathPrepend(const std::string& dir) {
  const char* old = std::getenv("PATH");
  saved_ = old ? old : "";
  // Example: dir "/tmp/x" with PATH "/usr/bin" gives "/tmp/x:/usr/bin". With PATH unset, the value
  // is just "/tmp/x", and the destructor later sets PATH to empty rather than unsetting it.
  std::string value = dir + (saved_.empty() ? "" : ":" + saved_);
  setenv("PATH", value.c_str(), 1);
}

PathPrepend::~PathPrepend() { setenv("PATH", saved_.c_str(), 1); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
