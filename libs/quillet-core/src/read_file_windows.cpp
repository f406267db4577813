/*
 * Implements the read-only file on Win32 calls, keeping the HANDLE as an integer in handle_. The
 * default of -1 equals INVALID_HANDLE_VALUE, so an object whose open failed has nothing to close.
 */
#include <windows.h>

#include "read_file.h"

namespace quillet::detail {

namespace {
HANDLE as_handle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}
}  // namespace

ReadFile::~ReadFile() {
  if (as_handle(handle_) != INVALID_HANDLE_VALUE) ::CloseHandle(as_handle(handle_));
}

std::error_code ReadFile::open(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

Result<std::size_t, std::error_code> ReadFile::read(void* buf, std::size_t n) {
  // ReadFile takes a 32-bit count, so larger requests are cut to 1 GiB: asking for 3 GiB returns
  // at most 1 GiB, and the caller reads again for the rest.
  DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(as_handle(handle_), buf, want, &got, nullptr)) {
    return fail(std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
  }
  return static_cast<std::size_t>(got);
}

}  // namespace quillet::detail
