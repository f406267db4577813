#include <windows.h>

#include "morvane-engine/process.h"
#include "morvane-launcher/opener.h"

namespace morvane::launcher {

std::string_view file_manager_program() {
  return "explorer.exe";
}

bool start_detached(std::string_view program, const std::vector<std::string>& args) {
  std::u16string line16 = sys::utf8_to_utf16(sys::windows_command_line(program, args));
  std::wstring line(line16.begin(), line16.end());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
    return false;
  // Not waited for: both handles go at once.
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

}  // namespace morvane::launcher
