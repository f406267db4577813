#include <fmt/format.h>

#include <array>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/uninstall.h"
#include "quillet-core/path.h"

namespace fs = std::filesystem;

namespace morvane {

namespace {

// Everything below the game's save folder, in any letter case.
const std::array<std::string, 1> kUninstallPreserve = {"VARGA_FIELD/Saved/**"};
constexpr std::string_view kSaveDir = "VARGA_FIELD/Saved";

}  // namespace

const RemoveOps& RemoveOps::system() {
  static const RemoveOps ops{sys::remove_file_below, sys::remove_tree_below};
  return ops;
}

void retain_unpreserved(std::vector<std::string>& paths, const quillet::PatternSet& masks) {
  std::erase_if(paths, [&](const std::string& p) { return masks.is_match(p); });
}

CmdResult<std::uint64_t> remove_installation(std::string_view folder, bool with_saves) {
  return remove_installation(folder, with_saves, RemoveOps::system());
}

CmdResult<std::uint64_t> remove_installation(std::string_view folder, bool with_saves,
                                             const RemoveOps& ops) {
  const fs::path root = long_path(folder);
  if (!state_exists(root))
    return quillet::fail(
        CmdError(code::not_installed, fmt::format("{} не установка лаунчера", folder)));
  // A state file gone since the check above is a state without files.
  const std::optional<quillet::State> state = QTRY(load_state(root));
  const std::uint64_t size = dir_size(root);

  std::vector<std::string> paths;
  if (state) {
    paths.reserve(state->files.size());
    for (const auto& [path, file] : state->files) paths.push_back(path);
  }
  if (!with_saves) {
    auto masks = quillet::PatternSet::create(kUninstallPreserve);
    if (!masks) return quillet::fail(core_error(masks.error()));
    retain_unpreserved(paths, *masks);
  }
  // Each removal below works on the root's own entries and never follows a
  // link, so a link in the folder goes while what it points to stays.
  for (const std::string& path : paths) {
    if (!quillet::validate_rel_path(path)) continue;
    (void)ops.remove_file(root, path);
  }
  if (with_saves) (void)ops.remove_tree(root, kSaveDir);
  (void)ops.remove_tree(root, kServiceDirName);

  // A state file left behind would keep the folder an install with its game
  // files gone; the player must hear of it rather than of success.
  std::error_code state_error;
  if (state_exists(root)) state_error = ops.remove_file(root, service_rel(kStateFileName));
  remove_empty_dirs(root);
  if (state_exists(root)) {
    const CmdError e =
        state_error ? io_error(state_error) : CmdError(code::io, "файл остался на месте");
    return quillet::fail(CmdError(
        e.code, fmt::format("не удалось удалить {}: {}", path_utf8(state_path(root)), e.message)));
  }
  return size;
}

}  // namespace morvane
