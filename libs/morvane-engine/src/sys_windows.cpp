/*
 * Does the engine's file work with the wide-character Win32 calls, turning UTF-8 into UTF-16 on
 * the way in and back on the way out. Most failures are read from GetLastError right after the
 * failing call and returned in the system category, which the tests for locked and missing files
 * build on. Open file objects keep their handle as an integer in handle_, where -1 is both the
 * closed mark and the value of INVALID_HANDLE_VALUE. A listing starts with its first entry already
 * fetched, so next_dir_entry hands that out before it asks for another.
 */
#include <windows.h>

#include "morvane-engine/error.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/sys.h"
#include "win_handle.h"
#include "win_rules.h"

namespace fs = std::filesystem;

namespace morvane::sys {

namespace {

// Call this straight after the failure: another system call in between may overwrite the thread's
// error number.
std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

using detail::call_path;
using detail::Handle;

std::string utf8_of(std::wstring_view s) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::optional<std::uint32_t> attributes_of(const std::wstring& path) {
  const DWORD a = ::GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return static_cast<std::uint32_t>(a);
}

}  // namespace

// On Windows the system category carries GetLastError numbers.
const char* system_error_code(int number) {
  return windows_error_code(number);
}

// Access denied is what Windows reports for a file being replaced while another
// program holds it, so it is waited out like a sharing violation.
bool is_locked_rename(const std::error_code& ec) {
  const std::string c = io_error(ec).code;
  return c == code::locked || c == code::access;
}

// Windows has two numbers for a missing path, one for the last name and one for a folder on the
// way to it. Errors from other categories are left to the library's own mapping.
bool is_not_found(const std::error_code& ec) {
  if (ec.category() == std::system_category())
    return ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND;
  return ec == std::errc::no_such_file_or_directory;
}

// When the current folder cannot be read, cwd stays empty, so windows_long_path can tell that
// there is none.
fs::path long_path(std::string_view text) {
  std::optional<std::string> cwd;
  std::error_code ec;
  fs::path current = fs::current_path(ec);
  if (!ec) cwd = utf8_of(current.native());
  return utf8_path(windows_long_path(text, cwd));
}

fs::path utf8_path(std::string_view text) {
  const std::u16string u = utf8_to_utf16(text);
  return fs::path(std::wstring(u.begin(), u.end()));
}

std::string path_utf8(const fs::path& p) {
  return utf8_of(p.native());
}

bool path_exists(const fs::path& path) {
  return ::GetFileAttributesW(call_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Walks the text itself: the library's own walk does not know extended-length paths.
std::error_code create_dirs(const fs::path& dir) {
  const std::wstring& text = dir.native();
  // The recursion stops at an ancestor that exists: for C:\a\b\c with C:\a present, C:\a\b is made
  // first and C:\a\b\c after it.
  if (text.empty() || path_exists(dir)) return {};
  const std::size_t sep = text.find_last_of(L"\\/");
  // An ancestor that cannot be made (a drive, a share, the "\\?\" prefix
  // itself) shows in the failure of this folder, which is what is reported.
  if (sep != std::wstring::npos && sep > 0) (void)create_dirs(fs::path(text.substr(0, sep)));
  fault_point();
  if (::CreateDirectoryW(text.c_str(), nullptr)) return {};
  const DWORD err = ::GetLastError();
  // The folder may have appeared since the test at the top, made by another thread or program, so
  // this counts as success.
  if (err == ERROR_ALREADY_EXISTS) return {};
  return {static_cast<int>(err), std::system_category()};
}

quillet::Result<std::string, std::error_code> read_file(const fs::path& path) {
  Handle h(::CreateFileW(call_path(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return quillet::fail(last_error());
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return quillet::fail(last_error());
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

// Share mode 0 keeps others from opening the file while it is being written. CREATE_ALWAYS empties
// an existing file first, so a failure on the way leaves it incomplete.
std::error_code write_file_synced(const fs::path& path, std::string_view bytes) {
  fault_point();
  Handle h(::CreateFileW(call_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return last_error();
  fault_point();
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, and a plain cast would cut a larger length: exactly 4 GiB
    // would become 0. In pieces of at most 1 GiB, 2.5 GiB goes out as 1, 1 and 0.5.
    const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!::WriteFile(h.get(), p, want, &wrote, nullptr)) return last_error();
    if (wrote == 0) return std::make_error_code(std::errc::io_error);
    p += wrote;
    left -= wrote;
  }
  if (!::FlushFileBuffers(h.get())) return last_error();
  return {};
}

// Renames are written through instead; folders cannot be flushed on Windows.
void sync_dir(const fs::path&) {}

std::error_code sync_file(const fs::path& path) {
  // FlushFileBuffers needs a handle that may write.
  Handle h(::CreateFileW(call_path(path).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return last_error();
  if (!::FlushFileBuffers(h.get())) return last_error();
  return {};
}

// Windows refuses to replace a read-only target with access denied, so the retry helper is given
// the means to read and set the target's attributes; those of the source are left alone. The
// attempt returns 0 for success, otherwise the system's error number.
std::error_code rename_replace(const fs::path& from, const fs::path& to) {
  fault_point();
  const std::wstring source = call_path(from), target = call_path(to);
  // Write-through: the rename is on the disk when the call returns, so a later
  // write (a state naming the renamed files) cannot reach the disk before it.
  const std::uint32_t error = retry_without_read_only({
      [&]() -> std::uint32_t {
        if (::MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
          return 0;
        return ::GetLastError();
      },
      [&] { return attributes_of(target); },
      [&](std::uint32_t a) { return ::SetFileAttributesW(target.c_str(), a) != 0; },
  });
  return error == 0 ? std::error_code{}
                    : std::error_code(static_cast<int>(error), std::system_category());
}

// Looks at the folder's own entry before touching it. A folder that still has content makes
// RemoveDirectoryW fail, so its files stay.
std::error_code remove_empty_dir(const fs::path& dir) {
  const std::wstring path = call_path(dir);
  WIN32_FIND_DATAW self{};
  HANDLE h =
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &self, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  ::FindClose(h);
  // RemoveDirectoryW takes a junction away whatever its target holds, and with
  // it the way to the player's files there.
  if (windows_is_link(self.dwFileAttributes, self.dwReserved0))
    return {ERROR_CANT_RESOLVE_FILENAME, std::system_category()};
  fault_point();
  if (!::RemoveDirectoryW(path.c_str())) return last_error();
  return {};
}

// Climbs to the nearest folder that exists, since the path itself need not be there yet; running
// out of parents gives nullopt.
std::optional<std::uint64_t> free_space(const fs::path& path) {
  std::wstring dir = path.native();
  while (!path_exists(fs::path(dir))) {
    auto parent = windows_parent_dir<wchar_t>(dir);
    if (!parent) return std::nullopt;
    dir = std::move(*parent);
  }
  // The query wants a folder name with its trailing separator.
  if (dir.empty() || dir.back() != L'\\') dir.push_back(L'\\');
  ULARGE_INTEGER available{};
  // This output is what the calling user may still fill, quotas included, which can be less than
  // the free space of the volume.
  if (!::GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<std::uint64_t>(available.QuadPart);
}

// ---- input files ----

namespace {
HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}
}  // namespace

// Closing first means that a failed open leaves the object closed, not still on the previous file.
std::error_code InputFile::open(const fs::path& path) {
  close();
  HANDLE h = ::CreateFileW(call_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

void InputFile::close() {
  if (handle_ != -1) ::CloseHandle(as_handle(handle_));
  handle_ = -1;
}

std::error_code InputFile::seek(std::uint64_t offset) {
  // The system takes a signed 64-bit offset, and a larger value would turn negative in the cast
  // below.
  if (offset > static_cast<std::uint64_t>(INT64_MAX))
    return std::make_error_code(std::errc::invalid_argument);
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(as_handle(handle_), to, nullptr, FILE_BEGIN)) return last_error();
  return {};
}

// A request above 1 GiB is cut to that, so a short count does not mean the end of the file; a
// count of 0 for a non-zero n does.
quillet::Result<std::size_t, std::error_code> InputFile::read(void* buf, std::size_t n) {
  const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(as_handle(handle_), buf, want, &got, nullptr)) return quillet::fail(last_error());
  return static_cast<std::size_t>(got);
}

// Windows has no execute bit.
std::error_code set_executable(const fs::path&) {
  return {};
}

// ---- output files ----

std::error_code OutputFile::open(const fs::path& path, Mode mode) {
  close();
  fault_point();
  // Other programs may read, rename or delete the file while it is open, but a second writer is
  // refused.
  HANDLE h = ::CreateFileW(
      call_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
      mode == Mode::Append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  // One move to the end is enough here: later writes follow on from the position that the handle
  // keeps.
  if (mode == Mode::Append) {
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(h, zero, nullptr, FILE_END)) {
      // Saved before CloseHandle, which may replace the error number.
      std::error_code ec = last_error();
      ::CloseHandle(h);
      return ec;
    }
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

std::error_code OutputFile::write(std::string_view bytes) {
  fault_point();
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!::WriteFile(as_handle(handle_), p, want, &wrote, nullptr)) return last_error();
    if (wrote == 0) return std::make_error_code(std::errc::io_error);
    p += wrote;
    left -= wrote;
  }
  return {};
}

// A successful write may still sit in the system's cache; durability takes this call, and it has
// to come before close, while there is still a handle to flush.
std::error_code OutputFile::sync() {
  if (!::FlushFileBuffers(as_handle(handle_))) return last_error();
  return {};
}

std::error_code OutputFile::close() {
  if (handle_ == -1) return {};
  HANDLE h = as_handle(handle_);
  // Cleared first so that the destructor does not try the same handle again when this close fails.
  handle_ = -1;
  if (!::CloseHandle(h)) return last_error();
  return {};
}

// ---- finished files to the disk ----

// Per file: flushing a whole volume needs administrator rights.
std::unique_ptr<FileFlusher> platform_flusher() {
  return background_flusher(4);
}

// ---- folder listings ----

struct DirListing::Impl {
  // A search handle is closed with FindClose and not with CloseHandle, which is why it is kept
  // apart from the file handles.
  HANDLE find = INVALID_HANDLE_VALUE;
  fs::path path;
  WIN32_FIND_DATAW data{};
  bool have_data = false;  // `data` holds an entry not yet handed out
  ~Impl() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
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

// The search goes by pattern, so C:\games becomes C:\games\*. One call both opens it and fetches
// the first entry, hence have_data. On failure the listing is empty and next_dir_entry has nothing
// to give.
DirListing open_dir(const fs::path& dir) {
  auto impl = std::make_unique<DirListing::Impl>();
  std::wstring pattern = dir.native();
  if (pattern.empty() || pattern.back() != L'\\') pattern.push_back(L'\\');
  pattern.push_back(L'*');
  impl->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &impl->data,
                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (impl->find == INVALID_HANDLE_VALUE) return {};
  impl->path = dir;
  impl->have_data = true;
  return DirListing(std::move(impl));
}

// Without a wildcard the search finds the folder's own entry and not its content, so a link shows
// up as a link. Links and missing folders both give an empty listing.
DirListing open_dir_nofollow(const fs::path& dir) {
  WIN32_FIND_DATAW self{};
  HANDLE h = ::FindFirstFileExW(call_path(dir).c_str(), FindExInfoBasic, &self,
                                FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return {};
  ::FindClose(h);
  if (windows_is_link(self.dwFileAttributes, self.dwReserved0)) return {};
  return open_dir(dir);
}

std::optional<DirEntry> next_dir_entry(DirListing& listing) {
  DirListing::Impl* impl = listing.impl();
  if (impl == nullptr) return std::nullopt;
  for (;;) {
    // The first round uses the entry that open_dir fetched, and later rounds ask for the next.
    // Running out of entries and a read error both end the listing.
    if (!impl->have_data && !::FindNextFileW(impl->find, &impl->data)) {
      listing.close();
      return std::nullopt;
    }
    impl->have_data = false;
    // This refers to the buffer that the next FindNextFileW fills again, so whatever the caller is
    // to keep is copied into out.
    const WIN32_FIND_DATAW& d = impl->data;
    const std::wstring_view name = d.cFileName;
    if (name == L"." || name == L"..") continue;
    DirEntry out;
    std::wstring full = impl->path.native();
    if (!full.empty() && full.back() != L'\\') full.push_back(L'\\');
    full.append(name);
    out.path = fs::path(std::move(full));
    // A link to a folder carries the directory attribute as well, so both flags can be set; a
    // caller that must not walk into links has to test is_link.
    out.is_dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.is_link = windows_is_link(d.dwFileAttributes, d.dwReserved0);
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967296 + 5 = 4294967301. The
    // cast before the shift keeps the upper half from being lost.
    out.size = (static_cast<std::uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    return out;
  }
}

}  // namespace morvane::sys
