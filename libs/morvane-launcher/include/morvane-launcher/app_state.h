#pragma once
// AppState: the launcher's one application state, shared by the main thread,
// the runtime's tasks and the game watcher.
//
// Threading: every field but `busy` sits behind a lock of its own, reached only
// through Guarded::with. No thread ever holds two of these locks: taking a
// second one while holding one ends the program, so a nesting fault shows in
// the first test that runs it. A lock whose holder failed with an exception is
// poisoned; every later attempt to take it ends the program.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "morvane-engine/clock.h"
#include "morvane-engine/engine.h"
#include "morvane-engine/error.h"
#include "morvane-launcher/build_config.h"
#include "morvane-launcher/settings.h"
#include "quillet-core/formats.h"

namespace morvane::launcher {

class UpdateService;
// The update a check found, as the self-update service describes it.
struct PendingUpdate;

namespace detail {
// Ends the program with `what` on standard error.
[[noreturn]] void lock_fatal(const char* what);
// Counts the AppState locks this thread holds.
int& held_locks();
}  // namespace detail

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs `f` on the value under the lock and gives what `f` gives.
  template <class F>
  auto with(F&& f) -> std::invoke_result_t<F, T&> {
    if (detail::held_locks() > 0) detail::lock_fatal("a second application state lock taken");
    std::unique_lock lock(mu_);
    if (poisoned_) detail::lock_fatal("a poisoned application state lock taken");
    ++detail::held_locks();
    struct Release {
      Guarded* g;
      bool ok = false;
      ~Release() {
        --detail::held_locks();
        if (!ok) g->poisoned_ = true;
      }
    } release{this};
    if constexpr (std::is_void_v<std::invoke_result_t<F, T&>>) {
      f(value_);
      release.ok = true;
    } else {
      auto r = f(value_);
      release.ok = true;
      return r;
    }
  }

  // A copy of the value.
  T get() {
    return with([](T& v) { return v; });
  }
  void set(T value) {
    with([&](T& v) { v = std::move(value); });
  }

 private:
  std::mutex mu_;
  T value_{};
  bool poisoned_ = false;
};

// The channel the last overview obtained.
struct SeenChannel {
  quillet::Channel channel;
  bool offline = false;  // from the local cache: the service could not be reached
};

// What the state and the commands that reach the world through it ask of the
// world, so tests can play a running game, count engine builds, keep their
// files in a folder of their own and see which folders were opened.
struct AppStateOps {
  std::function<std::vector<std::uint32_t>(std::string_view install_dir)> game_processes;
  std::function<CmdResult<EngineRef>(EngineConfig)> build_engine;
  // The launcher's data folder: settings, stored sign-in and logs.
  std::filesystem::path data_dir;
  // Opens a folder or a link in the file manager; never waits, never fails.
  std::function<void(const std::string& target)> open_in_explorer;
  std::function<CmdResult<std::uint64_t>(std::string_view folder, bool with_saves)>
      remove_installation;
  // The clock the game watcher waits on between its looks at the game's processes.
  const Clock* clock = &Clock::system();
  // Bytes free to the user on the volume of a proposed install folder; none when unknown.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;

  static const AppStateOps& system();
};

class AppState {
 public:
  explicit AppState(Settings initial);
  AppState(Settings initial, AppStateOps ops);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  Guarded<Settings> settings;
  // The cached engine context; reach it through engine() and reset_engine().
  Guarded<EngineRef> engine_cache;
  Guarded<std::optional<SeenChannel>> channel;
  Guarded<std::optional<std::uint32_t>> running_pid;
  Guarded<std::shared_ptr<const PendingUpdate>> pending_update;
  // The one background operation runs: set by exchange, cleared by store.
  std::atomic<bool> busy{false};
  // A launch is between its checks and the start of the game: counts as a running game,
  // so nothing installs or removes under a game that is about to start.
  std::atomic<bool> launching{false};

  // The cached engine context, or one built from the settings in force. Built
  // outside every lock; when another caller cached one meanwhile, that one is
  // kept and returned, so every caller shares one progress and cancel block.
  // "E_NO_DIR" without an install folder; the engine's error unchanged.
  CmdResult<EngineRef> engine();
  // Drops the cached context; holders keep theirs.
  void reset_engine();
  // A launch in flight, a recorded game process, or any game process running from the
  // install folder.
  bool game_running();
  // The base URL in force followed by "app/latest.json".
  std::string update_manifest_url();
  // The base URL in force: the settings' or DEFAULT_BASE_URL.
  std::string base_url();

  const AppStateOps& ops() const { return ops_; }
  std::filesystem::path settings_file() const { return ops_.data_dir / "settings.json"; }

 private:
  AppStateOps ops_;
};

}  // namespace morvane::launcher
