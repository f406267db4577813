// The commands the dispatcher runs inline on the main thread.

#include <algorithm>

#include "morvane-engine/codes.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/sys.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/logging.h"
#include "morvane-launcher/private_files.h"
#include "morvane-launcher/text.h"

namespace morvane::launcher::cmd {

namespace {

constexpr std::string_view kNull = "null";
// Microsoft's permanent link to the current Visual C++ x64 runtime installer.
constexpr std::string_view kVcRedistUrl = "https://aka.ms/vs/17/release/vc_redist.x64.exe";

// Clears the busy flag on every way out of the scope that claimed it.
struct BusyClaim {
  std::atomic<bool>& busy;
  ~BusyClaim() { busy.store(false); }
};

}  // namespace

Answer save_settings(App& app, Settings next) {
  AppState& state = app.state();
  if (state.busy.load()) return quillet::fail(CmdError(code::busy, "дождитесь окончания операции"));
  const auto file = state.settings_file();
  std::error_code ec = state.settings.with([&](Settings& current) {
    // The page may change neither the channel nor the base URL.
    next.channel = current.channel;
    next.base_url = current.base_url;
    if (next.install_dir && std::find(next.install_dirs.begin(), next.install_dirs.end(),
                                      *next.install_dir) == next.install_dirs.end())
      next.install_dirs.push_back(*next.install_dir);
    current = std::move(next);
    return write_settings(current, file);
  });
  if (ec) return quillet::fail(CmdError(code::io, io_error(ec).message));
  state.reset_engine();
  return std::string(kNull);
}

Answer pause(App& app) {
  app.state().engine_cache.with([](EngineRef& engine) {
    if (engine) engine->progress->request_cancel();
  });
  return std::string(kNull);
}

Answer open_logs(App& app) {
  const auto& ops = app.state().ops();
  auto dir = logs_dir(ops.data_dir);
  (void)create_private_dirs(dir);
  ops.open_in_explorer(path_utf8(dir));
  return std::string(kNull);
}

Answer open_game_logs(App& app) {
  AppState& state = app.state();
  auto install_dir = state.settings.with([](Settings& s) { return s.install_dir; });
  if (install_dir) {
    auto dir = utf8_path(*install_dir) / "VARGA_FIELD" / "Saved" / "Logs";
    (void)sys::create_dirs(dir);
    state.ops().open_in_explorer(path_utf8(dir));
  }
  return std::string(kNull);
}

Answer open_vcredist(App& app) {
  app.state().ops().open_in_explorer(std::string(kVcRedistUrl));
  return std::string(kNull);
}

Answer path_is_ascii(App&, const std::string& path) {
  return std::string(is_ascii(path) ? "true" : "false");
}

Answer uninstall_game(App& app, bool with_saves) {
  AppState& state = app.state();
  // The removal holds the busy flag, so no install started on the runtime a
  // moment earlier or later can run under it.
  if (state.busy.exchange(true))
    return quillet::fail(CmdError(code::busy, "игра запущена или идёт операция"));
  BusyClaim claim{state.busy};
  if (state.game_running())
    return quillet::fail(CmdError(code::busy, "игра запущена или идёт операция"));
  auto install_dir = state.settings.with([](Settings& s) { return s.install_dir; });
  if (!install_dir) return quillet::fail(CmdError(code::no_dir, "папка не выбрана"));
  std::uint64_t freed = QTRY(state.ops().remove_installation(*install_dir, with_saves));
  state.reset_engine();
  return std::to_string(freed);
}

}  // namespace morvane::launcher::cmd
