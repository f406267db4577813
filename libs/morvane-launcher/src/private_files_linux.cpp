/*
 * Creates folders with mode 0700 and files with mode 0600, and reports failures as error codes.
 * AppendFile keeps its descriptor in handle_, where -1 means closed, and shares the write loop
 * with write_private_file().
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "morvane-launcher/private_files.h"

namespace morvane::launcher {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// write() may take only part of the bytes, so the loop goes on from the offset reached; an
// interrupted call is repeated.
std::error_code write_all(int fd, std::string_view bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    off += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::error_code create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path p;
  for (const auto& part : dir) {
    // The path grows by one part at a time: a/b/c tries a, then a/b, then a/b/c.
    p /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(p.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return last_error();
    // stat() follows links, so a link to a folder is accepted. A folder that already exists keeps
    // its mode.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

std::error_code write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  std::error_code ec;
  // A file left by an older run may be wider open than ours.
  if (::fchmod(fd, 0600) != 0) ec = last_error();
  // Runs only once the mode is set, so no new bytes land in a file still open to others.
  if (!ec) ec = write_all(fd, bytes);
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  // Closes on each path, but an earlier error is the one reported.
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

std::error_code AppendFile::open(const std::filesystem::path& path) {
  close();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  handle_ = fd;
  return {};
}

std::error_code AppendFile::write(std::string_view bytes) {
  if (handle_ == -1) return std::make_error_code(std::errc::bad_file_descriptor);
  return write_all(static_cast<int>(handle_), bytes);
}

void AppendFile::close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace morvane::launcher
