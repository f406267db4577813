// Placeholder bodies until the account commands are built.

#include "morvane-launcher/commands.h"

namespace morvane::launcher::cmd {

Answer account_login(App&, const std::string&, const std::string&) {
  return quillet::fail(not_built_yet("account_login"));
}
Answer account_register(App&, const std::string&, const std::string&, const std::string&) {
  return quillet::fail(not_built_yet("account_register"));
}
Answer account_logout(App&) {
  return quillet::fail(not_built_yet("account_logout"));
}

}  // namespace morvane::launcher::cmd
