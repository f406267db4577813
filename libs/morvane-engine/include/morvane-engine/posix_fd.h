#pragma once
// Descriptor ownership for the Linux platform files.

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace morvane::sys::detail {

inline std::error_code last_error() {
  return {errno, std::system_category()};
}

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // close() reports late write errors of some file systems.
  std::error_code close() {
    int fd = release();
    if (fd >= 0 && ::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

}  // namespace morvane::sys::detail
