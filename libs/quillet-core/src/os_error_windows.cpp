#include <windows.h>

#include "quillet-core/error.h"

namespace quillet {

std::string os_error_message(const std::error_code& ec) {
  // The library's message() asks FormatMessageA, which answers in the ANSI
  // code page (for instance Windows-1251): not text the page can show.
  if (ec.category() != std::system_category()) return ec.message();
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(ec.value()), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) return "os error " + std::to_string(ec.value());
  std::string out;
  int len =
      ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (len > 0) {
    out.resize(static_cast<std::size_t>(len));
    ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  }
  ::LocalFree(buf);
  // System messages end in a line break.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
    out.pop_back();
  return out;
}

}  // namespace quillet
