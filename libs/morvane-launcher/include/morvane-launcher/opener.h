#pragma once
// Opening a folder or a link for the player: the file manager is started with
// the target as its one argument, never through a shell, and not waited for.

#include <string>
#include <string_view>
#include <vector>

namespace morvane::launcher {

// Windows: "explorer.exe"; Linux: "xdg-open".
std::string_view file_manager_program();
// Starts `program` with `args`; the child is reaped once it ends. A bare name is
// searched on the PATH on Linux and taken from the Windows folder on Windows, never
// from the current folder. False when it cannot be started.
bool start_detached(std::string_view program, const std::vector<std::string>& args);
// The file manager on `target`; failures are ignored.
void open_in_file_manager(const std::string& target);

}  // namespace morvane::launcher
