/*
 * Does the engine's file work with POSIX calls: paths, whole-file reads and writes, flushes,
 * renames, free space, open file objects and folder listings. Most failures come back as error
 * codes taken from errno, and the read and write loops start again after a signal. A durable
 * replacement can be built from write_file_synced, then rename_replace, then sync_dir on the
 * folder, in that order. File objects hold a descriptor in handle_, with -1 for closed, and a
 * listing owns a DIR stream that it gives up at the end.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "morvane-engine/error.h"
#include "morvane-engine/posix_fd.h"
#include "morvane-engine/sys.h"

namespace fs = std::filesystem;

namespace morvane::sys {

namespace {

using detail::Fd;
using detail::last_error;

}  // namespace

// On Linux the system category carries errno values.
const char* system_error_code(int number) {
  return errno_error_code(number);
}

bool is_locked_rename(const std::error_code& ec) {
  return io_error(ec).code == code::locked;
}

// The two categories share errno numbers on Linux, and an error may arrive in either. Comparing
// the value alone would also match the same number in an unrelated category.
bool is_not_found(const std::error_code& ec) {
  return ec.value() == ENOENT &&
         (ec.category() == std::system_category() || ec.category() == std::generic_category());
}

// If the current folder cannot be read, a relative path stays relative. Normalising works on the
// text alone: with /home/u current, "games/../mods/" becomes /home/u/mods without asking the disk
// about links.
fs::path long_path(std::string_view text) {
  fs::path p(std::u8string(text.begin(), text.end()));
  if (p.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) p = cwd / p;
  }
  p = p.lexically_normal();
  // "/a/b/" normalises to "/a/b/"; the engine holds folders without the separator.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// File names are bytes here; UTF-8 passes through unchanged.
fs::path utf8_path(std::string_view text) {
  return fs::path(std::string(text));
}

std::string path_utf8(const fs::path& p) {
  return p.native();
}

bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::error_code create_dirs(const fs::path& dir) {
  fault_point();
  std::error_code ec;
  fs::create_directories(dir, ec);
  return ec;
}

quillet::Result<std::string, std::error_code> read_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return quillet::fail(last_error());
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return quillet::fail(last_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// O_TRUNC empties an existing file at once, so a failure later on leaves it short. To keep the old
// content until the new is complete, write under another name and then call rename_replace.
std::error_code write_file_synced(const fs::path& path, std::string_view bytes) {
  fault_point();
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return last_error();
  fault_point();
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // One call may take fewer bytes than asked: with 10 left and 4 taken, p moves on by 4 and 6
    // remain.
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

void sync_dir(const fs::path& dir) {
  // Some file systems refuse fsync on a folder; the data itself is already on disk.
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

std::error_code sync_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

// The target is swapped in one step, so a reader finds either the old file or the new one. Across
// file systems the call fails; there is no fallback to copying.
std::error_code rename_replace(const fs::path& from, const fs::path& to) {
  fault_point();
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

// rmdir refuses a folder that still has content, and a symbolic link too, so the caller need not
// check for either first.
std::error_code remove_empty_dir(const fs::path& dir) {
  fault_point();
  if (::rmdir(dir.c_str()) != 0) return last_error();
  return {};
}

// The path need not exist yet, so its nearest existing ancestor is asked: for /data/new/game with
// just /data present, that is /data. A relative path that runs out of parents gives nullopt.
std::optional<std::uint64_t> free_space(const fs::path& path) {
  fs::path p = path;
  while (!path_exists(p)) {
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return std::nullopt;
    p = std::move(parent);
  }
  struct statvfs st {};
  if (::statvfs(p.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

// ---- input files ----

std::error_code InputFile::open(const fs::path& path) {
  close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  handle_ = fd;
  return {};
}

void InputFile::close() {
  if (handle_ != -1) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::error_code InputFile::seek(std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX))
    return std::make_error_code(std::errc::invalid_argument);
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0)
    return last_error();
  return {};
}

// May return fewer bytes than asked for, and the caller has to loop; 0 means the end of the file
// when n is not 0.
quillet::Result<std::size_t, std::error_code> InputFile::read(void* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return quillet::fail(last_error());
  }
}

std::error_code set_executable(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_error();
  const mode_t mode = st.st_mode & 07777;
  // A read bit shifted right by two is the execute bit of the same class: 0644 gives 0444 >> 2 =
  // 0111 and so 0755, while 0600 becomes 0700.
  const mode_t want = mode | ((mode & 0444) >> 2);
  if (want == mode) return {};
  fault_point();
  if (::chmod(path.c_str(), want) != 0) return last_error();
  return {};
}

// ---- output files ----

std::error_code OutputFile::open(const fs::path& path, Mode mode) {
  close();
  fault_point();
  const int how = mode == Mode::Append ? O_APPEND : O_TRUNC;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, 0644);
  if (fd < 0) return last_error();
  handle_ = fd;
  return {};
}

std::error_code OutputFile::write(std::string_view bytes) {
  fault_point();
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::make_error_code(std::errc::io_error);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code OutputFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return last_error();
  return {};
}

std::error_code OutputFile::close() {
  if (handle_ == -1) return {};
  const int fd = static_cast<int>(handle_);
  // Cleared before the system call, since Linux gives up the descriptor even when close reports an
  // error. The destructor closes again, and would otherwise hit a number that may by then belong
  // to another file.
  handle_ = -1;
  if (::close(fd) != 0) return last_error();
  return {};
}

// ---- finished files to the disk ----

// Not one syncfs before the commit, which costs an install more than a flush of
// each file on its writer: it also writes out every other dirty page of the
// file system, the chunk cache (deleted right after) among them.
std::unique_ptr<FileFlusher> platform_flusher() {
  return background_flusher(4);
}

// ---- folder listings ----

struct DirListing::Impl {
  DIR* dir = nullptr;
  fs::path path;
  ~Impl() {
    if (dir != nullptr) ::closedir(dir);
  }
};

DirListing::DirListing() = default;
DirListing::DirListing(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DirListing::DirListing(DirListing&&) noexcept = default;
DirListing& DirListing::operator=(DirListing&&) noexcept = default;
DirListing::~DirListing() = default;
void DirListing::close() {
  impl_.reset();
}

namespace {

DirListing open_with(const fs::path& dir, int flags) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
  if (fd.get() < 0) return {};
  DIR* d = ::fdopendir(fd.get());
  if (d == nullptr) return {};
  // The stream owns the descriptor from here on and closedir will close it, so Fd must let go or
  // it would be closed twice. On the early returns above, Fd still has it.
  fd.release();
  auto impl = std::make_unique<DirListing::Impl>();
  impl->dir = d;
  impl->path = dir;
  return DirListing(std::move(impl));
}

}  // namespace

DirListing open_dir(const fs::path& dir) {
  return open_with(dir, 0);
}

DirListing open_dir_nofollow(const fs::path& dir) {
  return open_with(dir, O_NOFOLLOW);
}

std::optional<DirEntry> next_dir_entry(DirListing& listing) {
  DirListing::Impl* impl = listing.impl();
  if (impl == nullptr) return std::nullopt;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(impl->dir);
    if (e == nullptr) {
      // End of the folder, or a read error: either way nothing more can be listed.
      listing.close();
      return std::nullopt;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // An entry removed since readdir named it is skipped, and so is one that cannot be examined.
    if (::fstatat(::dirfd(impl->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    DirEntry out;
    out.path = impl->path / fs::path(name);
    out.is_link = S_ISLNK(st.st_mode);
    out.is_dir = S_ISDIR(st.st_mode);
    // The first look describes the link itself, so the target is asked for separately. A link to a
    // folder has is_link and is_dir both set, a dangling one just is_link; size stays that of the
    // link.
    if (out.is_link) {
      struct stat target {};
      out.is_dir =
          ::fstatat(::dirfd(impl->dir), e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    out.size = static_cast<std::uint64_t>(st.st_size);
    return out;
  }
}

}  // namespace morvane::sys
