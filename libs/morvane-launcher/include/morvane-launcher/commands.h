#pragma once
// The page's commands: one table of rows {name, arguments, handler, how it
// runs} and the dispatcher that the shell calls for every command call.
//
// Threading: the shell calls invoke_handler on its main thread. Inline rows run
// there to their end; async rows run on the shell's runtime, concurrently with
// each other and with the main thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "morvane-engine/error.h"
#include "morvane-launcher/settings.h"
#include "morvane-launcher/shell.h"

namespace morvane::launcher {

enum class RunMode { Inline, Async };

enum class ArgType { Text, Bool, Settings };
struct ArgSpec {
  std::string_view key;  // as the page sends it
  ArgType type;
};

// One value per ArgSpec of the row, in the row's order.
using ArgValue = std::variant<std::string, bool, Settings>;
using Args = std::vector<ArgValue>;

// A command's answer: its result as JSON text ("null" for none), or its CmdError.
using Answer = CmdResult<std::string>;

struct CommandRow {
  std::string_view name;
  std::span<const ArgSpec> args;
  Answer (*handler)(App& app, Args& args);
  RunMode mode;
};

// The seventeen commands.
std::span<const CommandRow> command_table();
// The row named exactly `name` (byte for byte); null for none.
const CommandRow* find_command(std::string_view name);
// Reads the row's arguments from the call's JSON object; the error is the
// shell's invalid-argument text, naming the argument and the command.
quillet::Result<Args, std::string> read_args(const CommandRow& row, std::string_view args_json);

// The dispatcher: false when the name is no command. Answers malformed
// arguments with the shell's invalid-argument text; runs the rest.
bool invoke_handler(App& app, CommandCall& call);

// ---- handlers, by group; each answers JSON text or a CmdError ----

namespace cmd {

// Local commands (cmd_local.cpp), inline.
Answer save_settings(App& app, Settings next);
Answer pause(App& app);
Answer open_logs(App& app);
Answer open_game_logs(App& app);
Answer open_vcredist(App& app);
Answer path_is_ascii(App& app, const std::string& path);
Answer uninstall_game(App& app, bool with_saves);

// Install, folder and launch commands (cmd_task.cpp), async.
Answer overview(App& app);
Answer check_folder(App& app, const std::string& path);
Answer pick_folder(App& app);
Answer start_task(App& app, const std::string& kind);
Answer launch(App& app, const std::string& profile);

// Account commands (cmd_account.cpp), async.
Answer account_login(App& app, const std::string& email, const std::string& password);
Answer account_register(App& app, const std::string& email, const std::string& password,
                        const std::string& display_name);
Answer account_logout(App& app);

// Self-update commands (cmd_update.cpp), async.
Answer check_launcher_update(App& app);
Answer install_launcher_update(App& app);

}  // namespace cmd

// The self-update service registered with the shell at start (cmd_update.cpp).
std::shared_ptr<UpdateService> make_update_service();

}  // namespace morvane::launcher
