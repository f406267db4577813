#pragma once
// The WebKitGTK shell. Private to the shell and its window test.
//
// Threading: GTK and WebKit are used on the main thread only. Everything the
// launcher may call from another thread (replies, events, window operations,
// dialogs) is posted to the main loop first.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "morvane-launcher/shell.h"
#include "morvane-launcher/thread_runtime.h"
#include "morvane-shell/desktop_shell.h"
#include "morvane-shell/page_bridge.h"

namespace morvane::launcher {

struct WebShellOptions {
  // Closing the window ends the process at once with 0; tests leave the loop instead.
  bool exit_on_close = true;
  bool developer_tools = false;
  // A web driver controls the window (test builds only): it may attach to the web
  // view, and confirmation boxes take their answers from MORVANE_TEST_DIALOG_ANSWERS.
  bool automation = false;
  // Called on the main thread once the window and its web view exist.
  std::function<void(GtkWindow*, WebKitWebView*)> on_created;
};

class WebShell final : public ShellPlatform {
 public:
  explicit WebShell(WebShellOptions options = {});
  std::string name() const override { return "WebKitGTK"; }
  quillet::Result<std::unique_ptr<ShellConfig>, std::string> generate_config() override;
  ShellStatus run(AppBuilder builder, std::unique_ptr<ShellConfig> config) override;

 private:
  WebShellOptions options_;
};

// Runs `fn` on the main thread: at once when called there, else from the main loop.
void on_main_thread(std::function<void()> fn);

}  // namespace morvane::launcher
