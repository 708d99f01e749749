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

// Makes `dir` the working directory while it lives (the site policy files
// are read from ./etc/ relative to it), and restores the old one after.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedChdir() { std::filesystem::current_path(saved_); }
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  std::filesystem::path saved_;
};

// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
