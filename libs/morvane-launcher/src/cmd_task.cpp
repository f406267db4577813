// start_task: the start of the one background operation.

#include <fmt/format.h>

#include <exception>

#include "morvane-engine/codes.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/task.h"

namespace morvane::launcher::cmd {

namespace {

CmdError game_running_error() {
  return {code::game_running, "игра запущена: закройте её"};
}

}  // namespace

Answer start_task(App& app, const std::string& kind) {
  AppState& state = app.state();
  // The game check comes first, so a running game is named even while an operation runs.
  if (state.game_running()) return quillet::fail(game_running_error());
  if (state.busy.exchange(true)) return quillet::fail(CmdError(code::busy, "операция уже идёт"));
  // A launch that passed its own busy check just before the claim: it goes on, this stops.
  if (state.launching.load()) {
    state.busy.store(false);
    return quillet::fail(game_running_error());
  }
  auto engine = state.engine();
  if (!engine) {
    state.busy.store(false);
    return quillet::fail(std::move(engine).error());
  }
  EngineRef ref = std::move(engine).value();
  TaskHandle emitter;
  try {
    emitter = start_progress_emitter(app, ref->progress);
    app.runtime().spawn([&app, ref, kind, emitter](std::stop_token) mutable {
      run_task(app, std::move(ref), std::move(kind), std::move(emitter));
    });
  } catch (const std::exception& e) {
    // No runner will clear the flag: a task that could not be started leaves nothing busy.
    emitter.request_stop();
    emitter.join();
    state.busy.store(false);
    return quillet::fail(CmdError(code::io, fmt::format("операция не запущена: {}", e.what())));
  }
  return std::string("null");
}

}  // namespace morvane::launcher::cmd
