/*
 * Gives the same file operations on Windows: folders and whole files go to the engine's sys
 * functions, while AppendFile works on a Win32 handle directly. The handle is stored as an
 * integer, with -1 for closed.
 */
#include <windows.h>

#include "morvane-engine/sys.h"
#include "morvane-launcher/private_files.h"

namespace morvane::launcher {

namespace {

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

}  // namespace

std::error_code create_private_dirs(const std::filesystem::path& dir) {
  return sys::create_dirs(dir);
}

std::error_code write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  return sys::write_file_synced(file, bytes);
}

std::error_code AppendFile::open(const std::filesystem::path& path) {
  close();
  // Append access without general write access makes each write land at the end of the file. The
  // share flags let others read, write, rename or delete the file while it is open.
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

std::error_code AppendFile::write(std::string_view bytes) {
  if (handle_ == -1) return std::make_error_code(std::errc::bad_file_descriptor);
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so large input goes out in pieces of at most 1 GiB: 2.5 GiB
    // is asked for as 1, 1 and 0.5.
    const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD wrote = 0;
    if (!::WriteFile(h, p, want, &wrote, nullptr)) return last_error();
    // A write that takes nothing would repeat for ever.
    if (wrote == 0) return std::make_error_code(std::errc::io_error);
    p += wrote;
    left -= wrote;
  }
  return {};
}

void AppendFile::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace morvane::launcher
