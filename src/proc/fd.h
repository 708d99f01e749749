#pragma once
// Fd: owns one file descriptor and closes it exactly once. Package-internal.
//
// Thread safety: an Fd is used by one thread.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace proc {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes the descriptor held (if any) and takes `fd`. Returns the errno of
  // close, or 0. The old descriptor is released even when close reports an
  // error (Linux semantics), so it is never closed twice.
  int Reset(int fd = -1) {
    int error = 0;
    if (fd_ >= 0 && ::close(fd_) != 0) error = errno;
    fd_ = fd;
    return error;
  }

 private:
  int fd_ = -1;
};

}  // namespace proc
