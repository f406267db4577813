#pragma once
// The game watcher: a thread of its own per started game, which nobody waits for.
//
// Threading: it takes only the running_pid lock of the state; its window calls and its
// event go through the App, which moves them to the shell's UI thread.

#include <chrono>
#include <string>

#include "morvane-engine/process.h"
#include "morvane-launcher/shell.h"

namespace morvane::launcher {

inline constexpr std::chrono::milliseconds kGamePollPeriod{2000};

// Waits for `game` to end, then until no game process runs from `root` (asking at once,
// then every 2 s); then clears running_pid, logs "игра завершилась", restores and focuses
// the window "main" and emits "game-exited".
void game_watcher(App& app, sys::ChildProcess game, std::string root);

// Runs game_watcher on a new, detached thread.
void start_game_watcher(App& app, sys::ChildProcess game, std::string root);

}  // namespace morvane::launcher
