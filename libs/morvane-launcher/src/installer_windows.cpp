// The installer is started through the Windows shell, as a double click would.

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdint>
#include <string>

#include "morvane-launcher/installer.h"

namespace morvane::launcher {

namespace {

std::wstring wide(const std::string& s) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
  if (s.empty()) return {};
  // The first call only measures. The length is given, so no terminator is counted, and invalid
  // UTF-8 yields 0 and thus an empty result.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                              nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                      out.data(), n);
  return out;
}

class ShellStarter final : public InstallerStarter {
 public:
  UpdateResult<void> start(const InstallerLaunch& launch) override {
    std::wstring program = wide(launch.program);
    std::wstring params = wide(launch.parameters);
    // Empty parameters are fine when none were given; otherwise emptiness means the conversion
    // failed. The program may never be empty.
    if (program.empty() || (params.empty() && !launch.parameters.empty()))
      return quillet::fail(std::string("the installer's command line is not valid UTF-8"));
    HINSTANCE h =
        ShellExecuteW(nullptr, L"open", program.c_str(), params.c_str(), nullptr, SW_SHOWNORMAL);
    // The handle is really a number, above 32 on success. Success means the installer was started,
    // not that it finished.
    auto code = reinterpret_cast<std::intptr_t>(h);
    if (code <= 32) return quillet::fail(shell_execute_error(code));
    return {};
  }
};

}  // namespace

std::shared_ptr<InstallerStarter> system_installer_starter() {
  return std::make_shared<ShellStarter>();
}

}  // namespace morvane::launcher
