#pragma once
// Starting the downloaded installer: its program and parameters in the passive install
// mode (pure, so tested everywhere), and the start itself behind an interface. On
// Windows the start goes through the Windows shell (ShellExecuteW, verb "open", a normal
// window); elsewhere a stand-in logs and records what it would have started.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-launcher/update_feed.h"
#include "morvane-launcher/update_package.h"

namespace morvane::launcher {

// The self-update service's log target.
inline constexpr std::string_view kUpdaterLogTarget = "morvane_launcher_lib::updater";

// What is started: texts in UTF-8.
struct InstallerLaunch {
  std::string program;
  std::string parameters;

  bool operator==(const InstallerLaunch&) const = default;
};

// "/P /UPDATE /R /ARGS" and the launcher's own arguments, each quoted when it is empty or
// holds a blank, a tab or "/".
std::string nsis_parameters(const std::vector<std::string>& launcher_args);
// msiexec.exe in the System32 folder of the Windows folder.
std::string msi_program(std::string_view system_root);
// "/i" and the package path, "/passive", "/promptrestart", LAUNCHAPPARGS with the
// launcher's own arguments (each holding a blank or a quotation mark quoted first),
// "AUTOLAUNCHAPP=True".
std::string msi_parameters(std::string_view package_path,
                           const std::vector<std::string>& launcher_args);

// The launch of an installer written to `file`. `system_root`: the SYSTEMROOT variable.
InstallerLaunch installer_launch(PackageKind kind, const std::filesystem::path& file,
                                 const std::vector<std::string>& launcher_args,
                                 std::optional<std::string> system_root);

// The failure text of a ShellExecuteW result of 32 or less.
std::string shell_execute_error(std::intptr_t code);

class InstallerStarter {
 public:
  virtual ~InstallerStarter() = default;
  // Starts the installer and comes back at once. The error: the service's text.
  virtual UpdateResult<void> start(const InstallerLaunch& launch) = 0;
};

// Records every launch instead of starting it; fails with a scripted text when one is set.
class RecordingInstallerStarter : public InstallerStarter {
 public:
  UpdateResult<void> start(const InstallerLaunch& launch) override;

  std::vector<InstallerLaunch> launches() const;
  void fail_with(std::optional<std::string> text);

 private:
  mutable std::mutex mu_;
  std::vector<InstallerLaunch> launches_;
  std::optional<std::string> failure_;
};

// The platform's starter: ShellExecuteW on Windows; elsewhere a recording stand-in that
// also logs what it would start.
std::shared_ptr<InstallerStarter> system_installer_starter();

}  // namespace morvane::launcher
