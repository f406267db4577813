#pragma once
// The desktop shell: one window "main" showing the page from the embedded
// store, behind the launcher's shell boundary. On Linux a WebKitGTK web view
// in a GTK window; the Windows web view shell is not built (see README).

#include <memory>

#include "morvane-launcher/shell.h"
#include "morvane-shell/context.h"

namespace morvane::launcher {

// The configuration the desktop shell runs with.
struct DesktopShellConfig final : ShellConfig {
  ShellContext context;
};

std::unique_ptr<ShellPlatform> make_desktop_shell();

}  // namespace morvane::launcher
