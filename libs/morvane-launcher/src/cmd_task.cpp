// Placeholder bodies until the install, folder and launch commands are built.

#include "morvane-launcher/commands.h"

namespace morvane::launcher::cmd {

Answer overview(App&) {
  return quillet::fail(not_built_yet("overview"));
}
Answer check_folder(App&, const std::string&) {
  return quillet::fail(not_built_yet("check_folder"));
}
Answer pick_folder(App&) {
  return quillet::fail(not_built_yet("pick_folder"));
}
Answer start_task(App&, const std::string&) {
  return quillet::fail(not_built_yet("start_task"));
}
Answer launch(App&, const std::string&) {
  return quillet::fail(not_built_yet("launch"));
}

}  // namespace morvane::launcher::cmd
