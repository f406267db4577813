// Placeholder bodies until the self-update commands are built.

#include "morvane-launcher/commands.h"

namespace morvane::launcher::cmd {

Answer check_launcher_update(App&) {
  return quillet::fail(not_built_yet("check_launcher_update"));
}
Answer install_launcher_update(App&) {
  return quillet::fail(not_built_yet("install_launcher_update"));
}

}  // namespace morvane::launcher::cmd

namespace morvane::launcher {

std::shared_ptr<UpdateService> make_update_service() {
  return nullptr;
}

}  // namespace morvane::launcher
