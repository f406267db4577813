#pragma once
// The platform layer: everything that differs between Windows and Linux sits
// behind these declarations, implemented in sys_windows.cpp and sys_linux.cpp.
// Errors come back as std::error_code in the system category, carrying this
// platform's own numbers (GetLastError on Windows, errno on Linux).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "morvane-engine/process.h"
#include "quillet-core/result.h"

namespace morvane::sys {

// ---- errors ----

// Code ("E_...") of an error number of std::system_category() on this platform.
const char* system_error_code(int number);
// Whether the error says that the file or its folder does not exist.
bool is_not_found(const std::error_code& ec);
// Whether a failed rename says that another program holds the file, which is worth
// waiting out. Windows: access denied, sharing and lock violations. Linux: EBUSY and
// ETXTBSY; EACCES and EPERM are lasting refusals.
bool is_locked_rename(const std::error_code& ec);

// ---- paths ----

// Windows: the extended-length form ("\\?\" or "\\?\UNC\"). Linux: the absolute,
// lexically normalised path without a trailing separator.
std::filesystem::path long_path(std::string_view text);

// Path text in UTF-8 and back. Never throws: on Windows an unpaired surrogate in
// a file name, or invalid UTF-8 in the text, becomes U+FFFD.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& p);

// ---- files ----

// Whether the path's metadata can be read (it exists).
bool path_exists(const std::filesystem::path& path);
// Creates the folder and its missing ancestors.
std::error_code create_dirs(const std::filesystem::path& dir);

quillet::Result<std::string, std::error_code> read_file(const std::filesystem::path& path);
// Creates or truncates the file, writes all bytes and flushes them to the disk.
std::error_code write_file_synced(const std::filesystem::path& path, std::string_view bytes);
// Flushes a folder's entries (a rename into it) to the disk, where the platform needs it.
void sync_dir(const std::filesystem::path& dir);
// Flushes an existing file, written and closed before, to the disk.
std::error_code sync_file(const std::filesystem::path& path);
// Renames, replacing an existing target.
std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a folder only when it is empty. Never follows a link.
std::error_code remove_empty_dir(const std::filesystem::path& dir);
// Bytes available to the calling user on the volume of the nearest existing
// ancestor of `path` (itself included); none when no ancestor up to the volume
// root exists or the query fails.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// What a reader of the file sees: links are followed.
struct FileMeta {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // last write, Unix seconds; 0 before 1970
  bool is_dir = false;
};
quillet::Result<FileMeta, std::error_code> file_meta(const std::filesystem::path& path);
// Unix seconds of a Windows file time (100 ns ticks since 1601), rounded down;
// 0 for times before 1970. Pure, so it is tested on every platform.
std::int64_t unix_seconds_from_file_time(std::uint64_t ticks);

// Removal below `root` of the entry `rel` ("/"-separated, already checked by the
// relative-path rule), never following a link: a folder on the way that is a
// link (or a junction) stops it with an error, so nothing outside `root` is
// touched, and an entry that is itself a link is removed as a link.
// remove_file_below refuses a folder; remove_tree_below removes a folder with
// all its content, going on past failures and returning the first.
std::error_code remove_file_below(const std::filesystem::path& root, std::string_view rel);
std::error_code remove_tree_below(const std::filesystem::path& root, std::string_view rel);

// Linux: adds the execute bit for everyone who may read the file. Windows: nothing to do.
std::error_code set_executable(const std::filesystem::path& path);

// A file opened for reading, shared with other programs for reading, writing
// and deleting. Not for use by two threads at once.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::error_code open(const std::filesystem::path& path);
  bool is_open() const { return handle_ != -1; }
  void close();
  // Moves the file position to `offset` from the start.
  std::error_code seek(std::uint64_t offset);
  // Bytes read at the file position, 0 at the end of the file.
  quillet::Result<std::size_t, std::error_code> read(void* buf, std::size_t n);

 private:
  std::intptr_t handle_ = -1;
};

// A file opened for writing at its end, created when missing; others may read and
// delete it meanwhile. Not for use by two threads at once.
class OutputFile {
 public:
  enum class Mode { Truncate, Append };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::error_code open(const std::filesystem::path& path, Mode mode);
  bool is_open() const { return handle_ != -1; }
  // Writes all of `bytes`.
  std::error_code write(std::string_view bytes);
  // Flushes what was written to the disk.
  std::error_code sync();
  std::error_code close();

 private:
  std::intptr_t handle_ = -1;
};

// ---- finished files to the disk ----

// Brings files whose writing is complete to the disk away from the threads that
// write them: each is handed over when finished, and one wait before they are
// used replaces a flush of every file on its writer's thread. hand_over may be
// called from several threads at once; finish from one, after the last hand_over.
class FileFlusher {
 public:
  virtual ~FileFlusher() = default;
  // A file written to its end, still open at `path`; the flusher closes it.
  virtual std::error_code hand_over(OutputFile file, const std::filesystem::path& path) = 0;
  // Returns once every file of `files` is on the disk, those handed over and any
  // others (closed, such as one an earlier run finished), or with the first
  // failure. Passes fault_point() first.
  virtual std::error_code finish(std::span<const std::filesystem::path> files) = 0;
};

// This platform's flusher: the background flusher with a thread for each
// assembly worker, on Linux and on Windows.
std::unique_ptr<FileFlusher> platform_flusher();
// Flushes each file as it is handed over, on `threads` threads of its own, and
// closes it; finish flushes the files of its list never handed over itself.
// Each waiting file holds a descriptor, so that hand_over waits while
// kFlushQueueLimit files wait for a thread; with no thread it flushes at once.
std::unique_ptr<FileFlusher> background_flusher(std::size_t threads);
inline constexpr std::size_t kFlushQueueLimit = 64;

// ---- folder listings ----

struct DirEntry {
  std::filesystem::path path;
  bool is_dir = false;   // a folder, or a link to one
  bool is_link = false;  // a symbolic link or a junction: never followed
  // As the listing reports it; for a link, the size of the link itself.
  std::uint64_t size = 0;
};

class DirListing {
 public:
  struct Impl;
  DirListing();
  explicit DirListing(std::unique_ptr<Impl> impl);
  DirListing(DirListing&&) noexcept;
  DirListing& operator=(DirListing&&) noexcept;
  ~DirListing();

  bool is_open() const { return impl_ != nullptr; }
  Impl* impl() { return impl_.get(); }
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

// A listing that cannot be opened is returned already at its end.
DirListing open_dir(const std::filesystem::path& dir);
// Like open_dir, but refuses a folder that is itself a link.
DirListing open_dir_nofollow(const std::filesystem::path& dir);
// The next readable entry ("." and ".." left out); entries that cannot be read
// are skipped. At the end the listing is closed and the answer is none.
std::optional<DirEntry> next_dir_entry(DirListing& listing);

// ---- crash tests ----

// Every change this layer makes to the file system passes fault_point() first.
// When the environment variable MORVANE_FAULT_AT holds a number k > 0, the k-th
// change of the process ends it on the spot with kFaultExitCode, before the
// change is made, as a crash or a power cut would. Without it nothing happens.
inline constexpr int kFaultExitCode = 86;
void fault_point();
// Changes counted so far in this process.
std::uint64_t fault_points_passed();

// ---- processes (process_windows.cpp, process_linux.cpp) ----

// Every process of a fresh snapshot, in snapshot order; empty when no snapshot
// can be taken.
std::vector<ProcessEntry> list_processes();
// The full path of the process's executable; none when it cannot be opened or
// queried.
std::optional<std::string> process_image_path(std::uint32_t pid);
// The running game processes whose executable lies inside the install folder,
// in snapshot order.
std::vector<std::uint32_t> game_processes(std::string_view install_dir);
// Whether the Steam client runs.
bool steam_running();
// Whether the Visual C++ 14 x64 runtime is registered (never on Linux).
bool vc_runtime_installed();

// Starts `program` directly (no shell) in `working_dir` with `args` after the
// program's own name. The process inherits the environment and the standard
// streams and nothing else, and keeps running when the launcher ends. The error
// is the operating system's text.
quillet::Result<ChildProcess, std::string> start_process(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         const std::filesystem::path& working_dir);

}  // namespace morvane::sys
