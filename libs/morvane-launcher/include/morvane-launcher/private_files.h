#pragma once
// The launcher's own folders and files (settings, sign-in, logs). On Linux they
// are the user's alone: folders 0700, files 0600. Windows keeps the defaults of
// the user's local data folder.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace morvane::launcher {

// Creates the folder and its missing ancestors.
std::error_code create_private_dirs(const std::filesystem::path& dir);
// Creates or truncates the file, writes all bytes and flushes them to the disk.
std::error_code write_private_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace morvane::launcher
