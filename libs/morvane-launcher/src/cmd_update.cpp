// The self-update commands: which endpoint is asked, what is kept between the check and
// the install, what is logged and how each failure reaches the page.

#include <fmt/format.h>

#include "morvane-engine/codes.h"
#include "morvane-engine/log.h"
#include "morvane-engine/url.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/build_config.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/logging.h"
#include "morvane-launcher/payloads.h"
#include "morvane-launcher/update_key.h"
#include "morvane-launcher/update_service.h"

namespace morvane::launcher::cmd {

namespace {

CmdError update_error(std::string text) {
  return CmdError(code::update, std::move(text));
}

// A missing registration becomes an ordinary command error here, so the check can leave through
// QTRY before it touches a checker.
CmdResult<std::shared_ptr<UpdateService>> service_of(App& app) {
  auto service = app.update_service();
  if (!service) return quillet::fail(update_error("the self-update service is not registered"));
  return service;
}

}  // namespace

// Answers with JSON text: the version and notes of a found update, or null when there is none. The
// found update itself stays in pending_update, from where install_launcher_update takes it.
Answer check_launcher_update(App& app) {
  std::string endpoint = app.state().update_manifest_url();
  // The address is parsed before the service is looked up, so a bad one is reported under the url
  // code and not the update code.
  auto url = parse_url(endpoint);
  if (!url) return quillet::fail(CmdError(code::url, url.error()));

  auto service = QTRY(service_of(app));
  UpdateChecker checker = service->checker();
  // The endpoint from the app state has to be on the checker before finish, and check takes only a
  // checker that finished without error.
  if (auto set = checker.set_endpoints({*url}); !set)
    return quillet::fail(update_error(set.error()));
  if (auto done = checker.finish(); !done) return quillet::fail(update_error(done.error()));

  auto found = service->check(checker);
  if (!found) {
    log::warn(kLogTarget, "проверка обновления лаунчера: {}", found.error());
    return quillet::fail(update_error(std::move(found).error()));
  }
  // Two layers: the result says whether the check worked, the optional inside says whether it
  // found anything. With nothing found, pending_update is not touched.
  if (!found->has_value()) return std::string("null");

  auto update = std::make_shared<const PendingUpdate>(std::move(**found));
  log::info(kLogTarget, "доступно обновление лаунчера {}", update->version);
  // Built before the next line, which moves the pointer away and leaves update null.
  UpdateInfo info{update->version, update->notes};
  app.state().pending_update.set(std::move(update));
  return info.to_json();
}

Answer install_launcher_update(App& app) {
  AppState& state = app.state();
  // Tested before the slot is emptied, so a refusal for a running operation keeps the found update
  // for a later try.
  if (state.busy.load()) return quillet::fail(CmdError(code::busy, "дождитесь окончания операции"));
  // Taking the update out and clearing the slot is one step inside with. One check thus serves one
  // install attempt; after a failed install a new check is needed.
  auto update = state.pending_update.with(
      [](std::shared_ptr<const PendingUpdate>& slot) { return std::exchange(slot, nullptr); });
  if (!update) return quillet::fail(update_error("обновление не найдено"));

  log::info(kLogTarget, "установка обновления лаунчера {}", update->version);
  auto service = app.update_service();
  // A missing service is turned into a failed result instead of an early return, so it is logged
  // and answered like a refused install.
  auto installed = service ? service->install(*update)
                           : UpdateResult<void>(quillet::fail(
                                 std::string("the self-update service is not registered")));
  if (!installed) {
    log::warn(kLogTarget, "обновление лаунчера отклонено: {}", installed.error());
    return quillet::fail(update_error(std::move(installed).error()));
  }
  // Only when the process did not end (a test's exit): the installer has started.
  return std::string("null");
}

}  // namespace morvane::launcher::cmd

namespace morvane::launcher {

std::shared_ptr<UpdateService> make_update_service() {
  // The base and the path are joined without a separator, so DEFAULT_BASE_URL has to end with a
  // slash.
  UpdateSettings settings{{fmt::format("{}app/latest.json", DEFAULT_BASE_URL)},
                          std::string(kUpdatePublicKey),
                          std::string(kLauncherVersion)};
  return std::make_shared<UpdateService>(std::move(settings));
}

}  // namespace morvane::launcher
