/*
 * Passes the collected arguments and the uncalled shell factory to launcher_main, whose result
 * becomes the exit code.
 */
#include "morvane-launcher/entry.h"

int main(int argc, char** argv) {
  auto args = morvane::launcher::collect_args(argc, argv);
  return morvane::launcher::launcher_main(args, morvane::launcher::make_desktop_shell);
}
