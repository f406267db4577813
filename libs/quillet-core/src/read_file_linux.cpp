/*
 * Implements the read-only file on POSIX calls, keeping the descriptor in handle_, where a
 * negative value means nothing is open. Calls interrupted by a signal are repeated.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "read_file.h"

namespace quillet::detail {

ReadFile::~ReadFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::error_code ReadFile::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {errno, std::system_category()};
  handle_ = fd;
  return {};
}

// May return fewer bytes than asked for before the end of the file; just 0 marks the end.
Result<std::size_t, std::error_code> ReadFile::read(void* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    // An interrupted call read nothing; it is not a failed read.
    if (errno != EINTR) return fail(std::error_code(errno, std::system_category()));
  }
}

}  // namespace quillet::detail
