// A build without a desktop shell: the window mode fails to start.

#include "morvane-launcher/entry.h"

namespace morvane::launcher {

namespace {

class NoShell final : public ShellPlatform {
 public:
  std::string name() const override { return "MorvaneLauncher"; }
  quillet::Result<std::unique_ptr<ShellConfig>, std::string> generate_config() override {
    return std::make_unique<ShellConfig>();
  }
  ShellStatus run(AppBuilder, std::unique_ptr<ShellConfig>) override {
    return quillet::fail(std::string("this build has no desktop shell"));
  }
};

}  // namespace

std::unique_ptr<ShellPlatform> make_desktop_shell() {
  return std::make_unique<NoShell>();
}

}  // namespace morvane::launcher
