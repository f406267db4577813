// File metadata and removal that never follows a link. Each entry is looked at
// by its own directory entry before it is entered, so a symbolic link or a
// junction is removed as itself and never walked into.

#include <windows.h>

#include <string>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/sys.h"
#include "win_handle.h"
#include "win_rules.h"

namespace fs = std::filesystem;

namespace morvane::sys {

namespace {

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

std::error_code win_error(DWORD number) {
  return {static_cast<int>(number), std::system_category()};
}

using detail::call_path;
using detail::Handle;

struct EntryKind {
  bool is_dir = false;
  bool is_link = false;  // a symbolic link or a junction
};

// The entry itself, as its folder lists it: never the target of a link.
std::error_code entry_kind(const std::wstring& path, EntryKind& out) {
  WIN32_FIND_DATAW d{};
  HANDLE h =
      ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  ::FindClose(h);
  out.is_dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.is_link = windows_is_link(d.dwFileAttributes, d.dwReserved0);
  return {};
}

std::wstring child(const std::wstring& dir, std::wstring_view name) {
  std::wstring s = dir;
  if (!s.empty() && s.back() != L'\\') s.push_back(L'\\');
  s.append(name);
  return s;
}

// The full path of `rel` below `root` when no folder on the way is a link.
std::error_code resolve_below(const fs::path& root, std::string_view rel, std::wstring& out) {
  std::wstring path = root.native();
  for (std::size_t slash; (slash = rel.find('/')) != std::string_view::npos;) {
    path = child(path, utf8_path(rel.substr(0, slash)).native());
    rel.remove_prefix(slash + 1);
    EntryKind kind;
    if (std::error_code ec = entry_kind(path, kind)) return ec;
    if (kind.is_link) return win_error(ERROR_CANT_RESOLVE_FILENAME);
    if (!kind.is_dir) return win_error(ERROR_PATH_NOT_FOUND);
  }
  if (rel.empty()) return win_error(ERROR_INVALID_NAME);
  out = child(path, utf8_path(rel).native());
  return {};
}

// A read-only file refuses deletion with access denied; the player's copy of a
// game file marked so must not stay behind (with its folders) after uninstall.
std::error_code delete_file(const std::wstring& path) {
  const std::uint32_t error = retry_without_read_only({
      [&]() -> std::uint32_t { return ::DeleteFileW(path.c_str()) ? 0 : ::GetLastError(); },
      [&]() -> std::optional<std::uint32_t> {
        const DWORD a = ::GetFileAttributesW(path.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
        return a;
      },
      [&](std::uint32_t a) { return ::SetFileAttributesW(path.c_str(), a) != 0; },
  });
  return error == 0 ? std::error_code{} : win_error(error);
}

std::error_code remove_entry(const std::wstring& path, const EntryKind& kind) {
  if (kind.is_dir && !kind.is_link) {
    std::error_code first;
    WIN32_FIND_DATAW d{};
    const std::wstring pattern = child(path, L"*");
    HANDLE h = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &d, FindExSearchNameMatch,
                                  nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring_view name = d.cFileName;
        if (name == L"." || name == L"..") continue;
        EntryKind sub;
        sub.is_dir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        sub.is_link = windows_is_link(d.dwFileAttributes, d.dwReserved0);
        std::error_code ec = remove_entry(child(path, name), sub);
        if (ec && !first) first = ec;
      } while (::FindNextFileW(h, &d));
      ::FindClose(h);
    }
    fault_point();
    if (!::RemoveDirectoryW(path.c_str()) && !first) first = last_error();
    return first;
  }
  fault_point();
  // A link to a folder is a folder entry of its own; removing it leaves the target.
  if (kind.is_dir) return ::RemoveDirectoryW(path.c_str()) ? std::error_code{} : last_error();
  return delete_file(path);
}

}  // namespace

quillet::Result<FileMeta, std::error_code> file_meta(const fs::path& path) {
  Handle h(::CreateFileW(call_path(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return quillet::fail(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return quillet::fail(last_error());
  FileMeta meta;
  meta.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime;
  meta.mtime = unix_seconds_from_file_time(ticks);
  meta.is_dir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return meta;
}

std::error_code remove_file_below(const fs::path& root, std::string_view rel) {
  std::wstring path;
  if (std::error_code ec = resolve_below(root, rel, path)) return ec;
  EntryKind kind;
  if (std::error_code ec = entry_kind(path, kind)) return ec;
  if (kind.is_dir && !kind.is_link) return win_error(ERROR_ACCESS_DENIED);
  return remove_entry(path, kind);
}

std::error_code remove_tree_below(const fs::path& root, std::string_view rel) {
  std::wstring path;
  if (std::error_code ec = resolve_below(root, rel, path)) return ec;
  EntryKind kind;
  if (std::error_code ec = entry_kind(path, kind)) return ec;
  return remove_entry(path, kind);
}

}  // namespace morvane::sys
