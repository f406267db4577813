/*
 * Starts the launcher in one of two ways, chosen by the command line: removing the installed games
 * without any window, or running the window shell. Both set up logging in the data folder before
 * they load the settings, so records made while loading can reach the log file. The window path
 * then gathers state, services and handlers in a builder, generates the shell configuration on a
 * separate thread and hands both to the shell. Its failures go to the error stream and end as a
 * non-zero exit code.
 */
#include "morvane-launcher/entry.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/log.h"
#include "morvane-engine/sys.h"
#include "morvane-engine/uninstall.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/logging.h"
#include "quillet-core/error.h"

namespace morvane::launcher {

namespace {

constexpr int kFatalExitCode = 101;
// 8 << 20 is 8388608 bytes, the 8MiB named in the thread error below; change both together.
constexpr std::size_t kConfigStackBytes = std::size_t{8} << 20;

bool has_arg(const std::vector<std::string>& args, std::string_view sw) {
  return std::find(args.begin(), args.end(), sw) != args.end();
}

void fatal_line(std::FILE* err, const std::string& text) {
  std::fprintf(err, "%s\n", text.c_str());
  std::fflush(err);
}

}  // namespace

bool has_uninstall_arg(const std::vector<std::string>& args) {
  return has_arg(args, kUninstallSwitch);
}

bool has_with_saves_arg(const std::vector<std::string>& args) {
  return has_arg(args, kWithSavesSwitch);
}

std::vector<std::string> uninstall_folders(const Settings& settings) {
  std::vector<std::string> folders = settings.install_dirs;
  if (settings.install_dir) folders.push_back(*settings.install_dir);
  // std::string compares bytes as unsigned char, so this is UTF-8 byte order.
  std::sort(folders.begin(), folders.end());
  // unique drops only neighbours that are equal, hence the sort first: b, a from the list plus a
  // from install_dir become a, b. Two spellings of one folder stay two entries.
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

void uninstall_all(const std::vector<std::string>& folders, bool with_saves) {
  for (const auto& folder : folders) {
    // Only a folder with a state file is treated as an installation. A listed folder without one
    // is left alone, whatever it holds.
    if (!sys::file_meta(state_path(utf8_path(folder))).ok()) {
      log::warn(kLogTarget, "деинсталляция: {} без .morvane/state.json — пропуск", folder);
      continue;
    }
    // A failure is logged and the loop goes on, so one stuck folder does not keep the others
    // installed. The value on success is a byte count, shown divided by 1048576.
    auto removed = remove_installation(folder, with_saves);
    if (removed.ok())
      log::info(kLogTarget, "деинсталляция: удалено {} ({:.1f} МБ)", folder,
                static_cast<double>(removed.value()) / 1048576.0);
    else
      log::warn(kLogTarget, "деинсталляция {}: {}", folder, removed.error().display());
  }
}

int uninstall_cli(bool with_saves) {
  return uninstall_cli(with_saves, process_env());
}

int uninstall_cli(bool with_saves, const EnvLookup& env) {
  init_logging(logs_dir(app_data_dir(env)), LogClock::system());
  uninstall_all(uninstall_folders(load_settings(env)), with_saves);
  // Zero even when a folder was skipped or could not be removed; the log is the only place that
  // tells.
  return 0;
}

ShellStatus setup_hook(App& app) {
  log::info(kLogTarget, "Morvane Launcher {} старт", app.package_version());
  return {};
}

int start_window_mode(ShellPlatform& shell, const EnvLookup& env, std::FILE* err) {
  const auto data_dir = app_data_dir(env);
  init_logging(logs_dir(data_dir), LogClock::system());
  Settings settings = load_settings(env);

  AppStateOps ops = AppStateOps::system();
  ops.data_dir = data_dir;
  AppBuilder builder;
  builder.register_dialog_service()
      .register_update_service(make_update_service())
      .manage(std::make_shared<AppState>(std::move(settings), std::move(ops)))
      .setup_hook(setup_hook)
      .invoke_handler(invoke_handler);

  // The configuration is large; it is built on a thread with a stack of its own.
  std::optional<quillet::Result<std::unique_ptr<ShellConfig>, std::string>> config;
  // The lambda writes to a local by reference, so the thread has to be finished when this call
  // returns. The error code covers only the thread itself; a failed generation is inside config.
  if (auto ec = run_on_thread_with_stack(kConfigStackBytes, "morvane-config",
                                         [&] { config.emplace(shell.generate_config()); })) {
    fatal_line(err, "unable to create thread with 8MiB stack: " + quillet::os_error_message(ec));
    return kFatalExitCode;
  }
  // An empty optional means the thread ran without leaving a result. It must be tested first,
  // since config->ok() needs a value.
  if (!config || !config->ok()) {
    fatal_line(err, "failed to create the generated configuration: " +
                        (config ? config->error() : std::string("no result")));
    return kFatalExitCode;
  }
  auto status = shell.run(std::move(builder), std::move(*config).value());
  if (!status.ok()) {
    fatal_line(err, fmt::format("ошибка запуска {}: {}", shell.name(), status.error()));
    return kFatalExitCode;
  }
  return 0;
}

void run(ShellPlatform& shell) {
  int code = start_window_mode(shell, process_env(), stderr);
  // Returns to the caller only on success. std::exit does not unwind the stack, so the shell
  // object owned by launcher_main is not destroyed on failure.
  if (code != 0) std::exit(code);
}

int launcher_main(const std::vector<std::string>& args,
                  const std::function<std::unique_ptr<ShellPlatform>()>& make_shell) {
  if (has_uninstall_arg(args)) return uninstall_cli(has_with_saves_arg(args));
  // The shell is made only after the uninstall switch is ruled out, so an uninstall needs no
  // window system.
  auto shell = make_shell();
  run(*shell);
  return 0;
}

}  // namespace morvane::launcher
