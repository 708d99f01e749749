#pragma once
// A fresh directory under /tmp, removed with everything in it at the end.

#include <filesystem>
#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes `content` to `relative` (making parent directories); returns the
  // full path.
  std::string Write(std::string_view relative, std::string_view content) const;
  // Like Write, and makes the file executable (fake commands).
  std::string WriteExecutable(std::string_view relative, std::string_view content) const;

 private:
  std::string path_;
};

// Puts `dir` first on PATH while it lives, and restores PATH after.
class PathPrepend {
 public:
  explicit PathPrepend(const std::string& dir);
  ~PathPrepend();

 private:
  std::string saved_;
};

// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
