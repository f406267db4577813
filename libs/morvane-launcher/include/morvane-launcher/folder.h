#pragma once
// Judging a proposed install folder before the player saves it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morvane-engine/fsutil.h"
#include "morvane-launcher/folder_suggestion.h"
#include "morvane-launcher/payloads.h"

namespace morvane::launcher {

// The name of the probe file the write test creates and removes again.
inline constexpr std::string_view kWriteProbeName = ".morvane-write-test";

using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// The write test (the folder is created with its parents and stays), the free space of
// its nearest existing ancestor as `free_space` measures it, whether it holds an install,
// and the space a game of `size` bytes needs there. Never fails: problems are reported in
// the answer.
FolderCheck check_folder_at(std::string_view path, std::uint64_t size,
                            const FreeSpace& free_space = morvane::free_space);

}  // namespace morvane::launcher
