#pragma once
// The program's entry: the argument scan, the uninstall mode of the command
// line, and the start of the window mode behind a desktop shell.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-launcher/settings.h"
#include "morvane-launcher/shell.h"

namespace morvane::launcher {

inline constexpr std::string_view kUninstallSwitch = "--uninstall-game";
inline constexpr std::string_view kWithSavesSwitch = "--with-saves";

// The command line as Unicode texts, the program first. Windows reads the wide
// command line and ignores argc/argv. An argument that is not valid Unicode
// (on Linux: not UTF-8) is left out: it can equal no switch.
std::vector<std::string> collect_args(int argc, char** argv);

// Whether any element, the first included, is exactly the switch.
bool has_uninstall_arg(const std::vector<std::string>& args);
bool has_with_saves_arg(const std::vector<std::string>& args);

// The folders the uninstall mode visits: install_dirs, then install_dir when
// set; sorted by their bytes, exact duplicates dropped.
std::vector<std::string> uninstall_folders(const Settings& settings);
// Removes the game from every folder that holds a state file, one log line per
// folder. Nothing stops it early.
void uninstall_all(const std::vector<std::string>& folders, bool with_saves);
// The uninstall mode: the logger, the settings, every folder. Always 0.
int uninstall_cli(bool with_saves);
int uninstall_cli(bool with_saves, const EnvLookup& env);

// Writes the start line with the shell configuration's version; always success.
ShellStatus setup_hook(App& app);

// The window mode up to the shell's event loop. Gives 101 after writing the
// fatal message to `err` when the start fails, else what the shell gives back
// when its loop ends (a real shell ends the process itself): 0.
int start_window_mode(ShellPlatform& shell, const EnvLookup& env, std::FILE* err);
// The window mode; a failed start ends the process with 101.
void run(ShellPlatform& shell);

// The whole entry: the uninstall mode when the switch is there, else the window
// mode with the shell that `make_shell` gives. The process's exit code.
int launcher_main(const std::vector<std::string>& args,
                  const std::function<std::unique_ptr<ShellPlatform>()>& make_shell);

// The desktop shell of this build; the executable links the one it has.
std::unique_ptr<ShellPlatform> make_desktop_shell();

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
// The error when the thread cannot be created.
std::error_code run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                         const std::function<void()>& work);

}  // namespace morvane::launcher
