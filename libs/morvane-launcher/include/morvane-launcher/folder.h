#pragma once
// Judging a proposed install folder before the player saves it.

#include <cstdint>
#include <string>
#include <string_view>

#include "morvane-launcher/folder_suggestion.h"
#include "morvane-launcher/payloads.h"

namespace morvane::launcher {

// The name of the probe file the write test creates and removes again.
inline constexpr std::string_view kWriteProbeName = ".morvane-write-test";

// The write test (the folder is created with its parents and stays), the free space of
// its nearest existing ancestor, whether it holds an install, and the space a game of
// `size` bytes needs there. Never fails: problems are reported in the answer.
FolderCheck check_folder_at(std::string_view path, std::uint64_t size);

}  // namespace morvane::launcher
