// The window mode's start-up behind the fake shell, in a process of its own so
// that its exit code, its standard streams and its log file can be checked.
//   start-driver ok|config-fails|run-fails

#include <cstdio>
#include <string_view>

#include "fake_shell.h"
#include "morvane-launcher/entry.h"

int main(int argc, char** argv) {
  using namespace morvane::launcher;
  std::string_view mode = argc > 1 ? argv[1] : "ok";
  testing_support::FakeShell shell;
  shell.config_version = "1.2.3";
  if (mode == "config-fails") shell.config_failure = "no window in the configuration";
  if (mode == "run-fails") shell.run_failure = "no display";
  int code = start_window_mode(shell, process_env(), stderr);
  if (code != 0) return code;
  // What the shell was given, for the test to compare.
  std::printf("dialog=%d setup=%d channel=%s\n", shell.dialog_service ? 1 : 0,
              shell.setup_result && shell.setup_result->ok() ? 1 : 0,
              shell.app->state().settings.get().channel.c_str());
  return 0;
}
