#pragma once
// An application state whose world is a temporary folder: the data folder
// inside it, no game process unless a test says so, and opened folders recorded.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "morvane-launcher/app_state.h"
#include "temp_dir.h"

namespace testing_support {

struct LauncherWorld {
  TempDir dir;
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<std::uint32_t> game_pids;
  int game_process_lookups = 0;

  std::filesystem::path data_dir() const { return dir / "data"; }

  morvane::launcher::AppStateOps ops() {
    auto o = morvane::launcher::AppStateOps::system();
    o.data_dir = data_dir();
    o.game_processes = [this](std::string_view) {
      std::lock_guard lock(mu);
      ++game_process_lookups;
      return game_pids;
    };
    o.open_in_explorer = [this](const std::string& target) {
      std::lock_guard lock(mu);
      opened.push_back(target);
    };
    return o;
  }

  std::shared_ptr<morvane::launcher::AppState> state(morvane::launcher::Settings s = {}) {
    return std::make_shared<morvane::launcher::AppState>(std::move(s), ops());
  }
};

}  // namespace testing_support
