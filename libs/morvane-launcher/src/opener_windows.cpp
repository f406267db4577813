#include <windows.h>

#include "morvane-engine/process.h"
#include "morvane-launcher/opener.h"

namespace morvane::launcher {

std::string_view file_manager_program() {
  return "explorer.exe";
}

namespace {

// A bare program name is taken from the Windows folder, never searched for: the search
// looks in the current folder first, where anyone may have put an "explorer.exe".
std::wstring program_path(std::string_view program) {
  std::u16string name16 = sys::utf8_to_utf16(program);
  std::wstring name(name16.begin(), name16.end());
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  wchar_t dir[MAX_PATH];
  UINT n = ::GetWindowsDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(dir, n) + L"\\" + name;
}

}  // namespace

bool start_detached(std::string_view program, const std::vector<std::string>& args) {
  const std::wstring path = program_path(program);
  if (path.empty()) return false;
  std::u16string line16 = sys::utf8_to_utf16(sys::windows_command_line(program, args));
  std::wstring line(line16.begin(), line16.end());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi))
    return false;
  // Not waited for: both handles go at once.
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

}  // namespace morvane::launcher
