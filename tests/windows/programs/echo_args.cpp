// A stand-in for the game in the Windows tests. Writes to its standard output,
// NUL-separated: its current folder, whether the handle whose number
// MORVANE_PROBE_HANDLE holds is open in it ("open", "closed", or "none" without
// the variable), then each argument as the C runtime's parser got it, in UTF-8;
// into the file MORVANE_ECHO_TO names instead, when that is set.
// With MORVANE_HOLD_EVENT set it then waits (at most a minute) for that named
// event, so a test decides when it ends.

#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* s, std::size_t n) {
  if (n == 0) return {};
  const int len =
      ::WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string out;
  wchar_t cwd[32768];
  const DWORD n = ::GetCurrentDirectoryW(32768, cwd);
  out += utf8(cwd, n);
  out += '\0';
  if (const wchar_t* probe = _wgetenv(L"MORVANE_PROBE_HANDLE")) {
    HANDLE h =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(probe, nullptr, 16)));
    DWORD flags = 0;
    out += ::GetHandleInformation(h, &flags) ? "open" : "closed";
  } else {
    out += "none";
  }
  out += '\0';
  for (int i = 1; i < argc; ++i) {
    out += utf8(argv[i], std::wcslen(argv[i]));
    out += '\0';
  }
  DWORD wrote = 0;
  if (const wchar_t* to = _wgetenv(L"MORVANE_ECHO_TO")) {
    // Written under another name and renamed, so the file appears complete.
    const std::wstring part = std::wstring(to) + L".part";
    HANDLE f = ::CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 2;
    ::WriteFile(f, out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
    ::CloseHandle(f);
    if (!::MoveFileExW(part.c_str(), to, MOVEFILE_REPLACE_EXISTING)) return 3;
  } else {
    HANDLE stdout_handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (stdout_handle != nullptr && stdout_handle != INVALID_HANDLE_VALUE)
      ::WriteFile(stdout_handle, out.data(), static_cast<DWORD>(out.size()), &wrote, nullptr);
  }
  if (const wchar_t* event = _wgetenv(L"MORVANE_HOLD_EVENT")) {
    HANDLE h = ::OpenEventW(SYNCHRONIZE, FALSE, event);
    if (h != nullptr) ::WaitForSingleObject(h, 60000);
  }
  return 0;
}
