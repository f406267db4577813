#include "morvane-launcher/installer.h"

#include <fmt/format.h>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/process.h"

namespace morvane::launcher {

namespace {

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ' ';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string nsis_parameters(const std::vector<std::string>& launcher_args) {
  std::vector<std::string> params{"/P", "/UPDATE", "/R", "/ARGS"};
  for (const auto& a : launcher_args) {
    bool quote = a.empty() || a.find_first_of(" \t/") != std::string::npos;
    params.push_back(quote ? sys::windows_quoted(a) : a);
  }
  return join(params);
}

std::string msi_program(std::string_view system_root) {
  return fmt::format("{}\\System32\\msiexec.exe", system_root);
}

std::string msi_parameters(std::string_view package_path,
                           const std::vector<std::string>& launcher_args) {
  std::vector<std::string> args;
  for (const auto& a : launcher_args)
    args.push_back(a.find_first_of(" \"") != std::string::npos ? sys::windows_quoted(a) : a);
  // The path is quoted: a temporary folder under a user name with a blank is common.
  return join({"/i", sys::windows_quoted(package_path), "/passive", "/promptrestart",
               fmt::format("LAUNCHAPPARGS=\"{}\"", join(args)), "AUTOLAUNCHAPP=True"});
}

InstallerLaunch installer_launch(PackageKind kind, const std::filesystem::path& file,
                                 const std::vector<std::string>& launcher_args,
                                 std::optional<std::string> system_root) {
  std::string path = path_utf8(file);
  if (kind == PackageKind::Msi)
    return {msi_program(system_root.value_or("C:\\Windows")), msi_parameters(path, launcher_args)};
  // The downloaded file is the program here, so its path is passed on unquoted and apart from the
  // parameters.
  return {path, nsis_parameters(launcher_args)};
}

// Expects a ShellExecuteW result of 32 or less; larger values mean success. Codes without a text
// of their own are reported by number.
std::string shell_execute_error(std::intptr_t code) {
  switch (code) {
    case 0:  // the system is out of memory or resources
    case 8:  // SE_ERR_OOM
      return "the system is out of memory or resources";
    case 26:  // SE_ERR_SHARE
      return "a sharing violation occurred";
    case 31:  // SE_ERR_NOASSOC
      return "no application is associated with the installer";
    case 28:  // SE_ERR_DDETIMEOUT
    case 29:  // SE_ERR_DDEFAIL
    case 30:  // SE_ERR_DDEBUSY
      return "the DDE transaction failed";
    case 32:  // SE_ERR_DLLNOTFOUND
      return "the specified DLL was not found";
    default:
      return fmt::format("ShellExecuteW failed with code {}", code);
  }
}

UpdateResult<void> RecordingInstallerStarter::start(const InstallerLaunch& launch) {
  std::lock_guard lock(mu_);
  // A start that is set to fail is not recorded, so launches lists only the accepted ones.
  if (failure_) return quillet::fail(*failure_);
  launches_.push_back(launch);
  return {};
}

std::vector<InstallerLaunch> RecordingInstallerStarter::launches() const {
  std::lock_guard lock(mu_);
  return launches_;
}

void RecordingInstallerStarter::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  // The failure stays in force for later starts until it is replaced or cleared with an empty
  // optional.
  failure_ = std::move(text);
}

}  // namespace morvane::launcher
