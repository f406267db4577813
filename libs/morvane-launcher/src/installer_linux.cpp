// No installer runs on this system: the stand-in logs and records what would start.

#include "morvane-engine/log.h"
#include "morvane-launcher/installer.h"

namespace morvane::launcher {

namespace {

class StandInStarter final : public RecordingInstallerStarter {
 public:
  UpdateResult<void> start(const InstallerLaunch& launch) override {
    log::info(kUpdaterLogTarget, "installer not started on this system: {} {}", launch.program,
              launch.parameters);
    return RecordingInstallerStarter::start(launch);
  }
};

}  // namespace

std::shared_ptr<InstallerStarter> system_installer_starter() {
  return std::make_shared<StandInStarter>();
}

}  // namespace morvane::launcher
