#include "morvane-launcher/app_state.h"

#include <cstdio>
#include <cstdlib>

#include "morvane-engine/codes.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/sys.h"
#include "morvane-engine/uninstall.h"
#include "morvane-launcher/opener.h"

namespace morvane::launcher {

namespace detail {

void lock_fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

// One counter per thread, returned by reference so that the caller can change it.
int& held_locks() {
  thread_local int held = 0;
  return held;
}

}  // namespace detail

const AppStateOps& AppStateOps::system() {
  static const AppStateOps ops{
      [](std::string_view dir) { return sys::game_processes(dir); },
      [](EngineConfig config) { return Engine::create(std::move(config)); },
      app_data_dir(),
      [](const std::string& target) { open_in_file_manager(target); },
      [](std::string_view folder, bool with_saves) {
        return morvane::remove_installation(folder, with_saves);
      },
      &Clock::system(),
      [](const std::filesystem::path& path) { return morvane::free_space(path); },
  };
  return ops;
}

AppState::AppState(Settings initial) : AppState(std::move(initial), AppStateOps::system()) {}

AppState::AppState(Settings initial, AppStateOps ops)
    : settings(std::move(initial)), ops_(std::move(ops)) {}

CmdResult<EngineRef> AppState::engine() {
  if (EngineRef cached = engine_cache.get()) return cached;

  Settings s = settings.get();
  if (!s.install_dir) return quillet::fail(CmdError(code::no_dir, "папка игры не выбрана"));
  std::string base = s.base_url ? *s.base_url : std::string(DEFAULT_BASE_URL);
  EngineConfig config = EngineConfig::create(base, s.channel, *s.install_dir);
  // Times 1024: a setting of 500 becomes 512000.
  config.speed_limit = s.speed_limit_kbps << 10;
  EngineRef built = QTRY(ops_.build_engine(std::move(config)));

  // Another caller may have cached a context while this one was built: keep
  // theirs, so that pause reaches whatever runs on it.
  return engine_cache.with([&](EngineRef& slot) {
    if (!slot) slot = built;
    return CmdResult<EngineRef>(slot);
  });
}

void AppState::reset_engine() {
  // The context is let go outside the lock: the last reference frees a client.
  EngineRef dropped = engine_cache.with([](EngineRef& slot) { return std::exchange(slot, {}); });
}

bool AppState::game_running() {
  // The cheap signs come first. `launching` covers a start that has no pid yet, and the process
  // scan finds a game that neither sign records.
  if (launching.load()) return true;
  if (running_pid.get()) return true;
  auto dir = settings.with([](Settings& s) { return s.install_dir; });
  if (!dir) return false;
  return !ops_.game_processes(*dir).empty();
}

std::string AppState::base_url() {
  return settings.with(
      [](Settings& s) { return s.base_url ? *s.base_url : std::string(DEFAULT_BASE_URL); });
}

std::string AppState::update_manifest_url() {
  // Joined without a separator, so the base URL has to end in a slash.
  return base_url() + "app/latest.json";
}

}  // namespace morvane::launcher
