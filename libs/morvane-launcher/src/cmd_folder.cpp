// pick_folder and check_folder: choosing the install folder.

#include <future>

#include "morvane-engine/fetch.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/folder.h"

namespace morvane::launcher::cmd {

Answer pick_folder(App& app) {
  auto chosen = std::make_shared<std::promise<std::optional<std::string>>>();
  auto answer = chosen->get_future();
  app.pick_folder(
      [chosen](std::optional<std::string> path) { chosen->set_value(std::move(path)); });
  std::optional<std::string> path;
  try {
    path = answer.get();
  } catch (const std::future_error&) {
    // The shell dropped the picker without an answer: as good as a cancel.
  }
  return path ? quillet::json::quoted(*path) : std::string("null");
}

Answer check_folder(App& app, const std::string& path) {
  AppState& state = app.state();
  // The size rests on the channel the last overview saw and on the settings' engine
  // context, which may belong to another folder than the one asked about.
  const std::optional<SeenChannel> seen = state.channel.get();
  auto engine = state.engine();
  std::uint64_t size = kDefaultInstallSize;
  if (seen && engine) {
    if (auto manifest = load_version_manifest(**engine, seen->channel)) size = manifest->total_size;
  }
  return check_folder_at(path, size, state.ops().free_space).to_json();
}

}  // namespace morvane::launcher::cmd
