// The account commands: sign-in, registration and sign-out. The protocol is the account
// client's; these shape the request bodies from the page's arguments and answer the
// page's form of the view, never the token.

#include "morvane-launcher/account.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/stored_account.h"

namespace morvane::launcher::cmd {

namespace {

Answer sign_in(App& app, std::string_view operation, const std::string& body) {
  AppState& state = app.state();
  auto view = account_request(state.base_url(), operation, body, account_path(state));
  if (!view) return quillet::fail(std::move(view).error());
  return account_view_json(*view);
}

}  // namespace

Answer account_login(App& app, const std::string& email, const std::string& password) {
  return sign_in(app, "login", login_body(email, password));
}

Answer account_register(App& app, const std::string& email, const std::string& password,
                        const std::string& display_name) {
  return sign_in(app, "register", register_body(email, password, display_name));
}

Answer account_logout(App& app) {
  AppState& state = app.state();
  launcher::account_logout(state.base_url(), account_path(state));
  return std::string("null");
}

}  // namespace morvane::launcher::cmd
