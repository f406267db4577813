#pragma once
// Uninstall: the game leaves its folder, the player's files stay.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "morvane-engine/error.h"
#include "quillet-core/pattern.h"

namespace morvane {

// What remove_installation does to the world, so tests can make removals fail.
// Both take the install root and a checked relative path.
struct RemoveOps {
  std::function<std::error_code(const std::filesystem::path&, std::string_view)> remove_file;
  std::function<std::error_code(const std::filesystem::path&, std::string_view)> remove_tree;

  static const RemoveOps& system();
};

// Removes the game from `folder`: every recorded file (the saves only with
// `with_saves`), the service folder and the folders left empty. Files the
// launcher never recorded stay, and no link is ever followed out of the folder.
// Gives the bytes the folder held before; fails when the state file stays.
CmdResult<std::uint64_t> remove_installation(std::string_view folder, bool with_saves);
CmdResult<std::uint64_t> remove_installation(std::string_view folder, bool with_saves,
                                             const RemoveOps& ops);

// Drops every path the masks match, keeping the order of the others.
void retain_unpreserved(std::vector<std::string>& paths, const quillet::PatternSet& masks);

}  // namespace morvane
