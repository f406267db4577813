// File metadata and removal that never follows a link, on descriptors: each
// folder is opened relative to its parent with O_NOFOLLOW, so a folder swapped
// for a link half-way cannot lead the removal elsewhere.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "morvane-engine/posix_fd.h"
#include "morvane-engine/sys.h"

namespace fs = std::filesystem;

namespace morvane::sys {

namespace {

using detail::Fd;
using detail::last_error;

// Opens the folder holding the last component of `rel` into `dir`; `name`
// becomes that component. `root` itself may be a link: the caller chose it.
std::error_code open_parent(const fs::path& root, std::string_view rel, Fd& dir,
                            std::string& name) {
  dir.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return last_error();
  for (std::size_t slash; (slash = rel.find('/')) != std::string_view::npos;) {
    const std::string part(rel.substr(0, slash));
    rel.remove_prefix(slash + 1);
    dir.reset(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return last_error();
  }
  if (rel.empty()) return std::make_error_code(std::errc::invalid_argument);
  name = std::string(rel);
  return {};
}

// Removes `name` in the folder `parent`: a folder with its content, anything
// else (links included) as the entry itself. A folder on another file system
// (a mount point) is left alone, as a junction is on Windows.
std::error_code remove_entry_at(int parent, const char* name, dev_t parent_dev) {
  struct stat st {};
  if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) {
    fault_point();
    if (::unlinkat(parent, name, 0) != 0) return last_error();
    return {};
  }
  if (st.st_dev != parent_dev) return std::make_error_code(std::errc::cross_device_link);
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return last_error();
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    std::error_code ec = last_error();
    ::close(fd);
    return ec;
  }
  std::error_code first;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view child = e->d_name;
    if (child == "." || child == "..") continue;
    std::error_code ec = remove_entry_at(::dirfd(d), e->d_name, st.st_dev);
    if (ec && !first) first = ec;
  }
  ::closedir(d);
  fault_point();
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && !first) first = last_error();
  return first;
}

}  // namespace

quillet::Result<FileMeta, std::error_code> file_meta(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return quillet::fail(last_error());
  FileMeta meta;
  meta.size = static_cast<std::uint64_t>(st.st_size);
  meta.mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  meta.is_dir = S_ISDIR(st.st_mode);
  return meta;
}

std::error_code remove_file_below(const fs::path& root, std::string_view rel) {
  Fd dir(-1);
  std::string name;
  if (std::error_code ec = open_parent(root, rel, dir, name)) return ec;
  fault_point();
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0) return last_error();
  return {};
}

std::error_code remove_tree_below(const fs::path& root, std::string_view rel) {
  Fd dir(-1);
  std::string name;
  if (std::error_code ec = open_parent(root, rel, dir, name)) return ec;
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return last_error();
  return remove_entry_at(dir.get(), name.c_str(), st.st_dev);
}

}  // namespace morvane::sys
