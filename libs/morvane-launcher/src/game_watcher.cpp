/*
 * Waits on a thread of its own for the game to end, then clears the running process id and brings
 * the launcher window back.
 */
#include "morvane-launcher/game_watcher.h"

#include <optional>
#include <thread>

#include "morvane-engine/log.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/logging.h"

namespace morvane::launcher {

void game_watcher(App& app, sys::ChildProcess game, std::string root) {
  (void)game.wait();
  AppState& state = app.state();
  // A game that restarts itself from its folder is still the game.
  while (!state.ops().game_processes(root).empty()) state.ops().clock->sleep(kGamePollPeriod);
  // Cleared only once no process from the game folder is left, so a restart does not look like an
  // exit.
  state.running_pid.set(std::nullopt);
  log::info(kLogTarget, "игра завершилась");
  (void)app.window(kMainWindow, WindowOp::Unminimize);
  (void)app.window(kMainWindow, WindowOp::Focus);
  (void)app.emit("game-exited", "null");
}

void start_game_watcher(App& app, sys::ChildProcess game, std::string root) {
  // The detached thread is never joined and holds app by reference, so app must outlive it.
  std::thread([&app, game = std::move(game), root = std::move(root)]() mutable {
    game_watcher(app, std::move(game), std::move(root));
  }).detach();
}

}  // namespace morvane::launcher
