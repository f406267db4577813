#pragma once
// The daily log files: one file per local date in the data folder's "logs",
// every record of level Info and above from any target of the process.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "morvane-engine/log.h"
#include "morvane-engine/sys.h"

namespace morvane::launcher {

std::filesystem::path logs_dir(const std::filesystem::path& data_dir);
std::filesystem::path logs_dir();

// The launcher's own log target.
inline constexpr std::string_view kLogTarget = "morvane_launcher_lib";

}  // namespace morvane::launcher
