// What the page may call: the six shell operations it uses, from its own window
// and origin only; everything else of the shell refused with the shell's text.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "morvane-shell/context.h"
#include "morvane-shell/permissions.h"

namespace morvane::launcher {
namespace {

// Checks who may call what: a caller, given as window and origin, is held against a grant, and the
// result is either nothing or the exact refusal text. Shell operations are also matched by name,
// whereas commands are judged by their caller alone. Origins are taken from page addresses by a
// separate function, tested here on its own. The last tests pin the generated context that
// supplies the grant, the window settings and the updater settings, along with version parsing.
struct Row {
  const char* window;
  const char* origin;
  const char* operation;
  const char* refusal;  // nullptr: granted
};

TEST(Permissions, OperationTable) {
  const Row rows[] = {
      {"main", "morvane://localhost", "window.minimize", nullptr},
      {"main", "morvane://localhost", "window.close", nullptr},
      {"main", "morvane://localhost", "window.start_dragging", nullptr},
      {"main", "morvane://localhost", "event.listen", nullptr},
      {"main", "morvane://localhost", "event.unlisten", nullptr},
      {"main", "morvane://localhost", "dialog.message", nullptr},
      // The shell's other operations, the ones the native side uses itself included.
      {"main", "morvane://localhost", "window.show", "window.show not allowed"},
      {"main", "morvane://localhost", "window.hide", "window.hide not allowed"},
      {"main", "morvane://localhost", "window.unminimize", "window.unminimize not allowed"},
      {"main", "morvane://localhost", "window.set_focus", "window.set_focus not allowed"},
      {"main", "morvane://localhost", "window.set_size", "window.set_size not allowed"},
      {"main", "morvane://localhost", "window.set_position", "window.set_position not allowed"},
      {"main", "morvane://localhost", "window.set_title", "window.set_title not allowed"},
      {"main", "morvane://localhost", "window.set_fullscreen", "window.set_fullscreen not allowed"},
      {"main", "morvane://localhost", "window.toggle_maximize",
       "window.toggle_maximize not allowed"},
      {"main", "morvane://localhost", "dialog.open", "dialog.open not allowed"},
      {"main", "morvane://localhost", "dialog.save", "dialog.save not allowed"},
      {"main", "morvane://localhost", "updater.check", "updater.check not allowed"},
      {"main", "morvane://localhost", "updater.install", "updater.install not allowed"},
      {"main", "morvane://localhost", "event.emit", "event.emit not allowed"},
      {"main", "morvane://localhost", "webview.toggle_devtools",
       "webview.toggle_devtools not allowed"},
      {"main", "morvane://localhost", "menu.new", "menu.new not allowed"},
      {"main", "morvane://localhost", "tray.new", "tray.new not allowed"},
      {"main", "morvane://localhost", "Window.Minimize", "Window.Minimize not allowed"},
      {"main", "morvane://localhost", "window.minimize ", "window.minimize  not allowed"},
      // Other origins and windows, even for granted operations.
      {"main", "https://evil.example", "window.minimize",
       "window.minimize not allowed from origin https://evil.example"},
      {"main", "morvane://localhost:1", "event.listen",
       "event.listen not allowed from origin morvane://localhost:1"},
      {"main", "http://localhost", "dialog.message",
       "dialog.message not allowed from origin http://localhost"},
      {"main", "", "window.close", "window.close not allowed from origin (none)"},
      {"other", "morvane://localhost", "window.close", "window.close not allowed on window other"},
  };
  // Takes the grant from the generated context, so the table tests the permissions that context
  // really carries and not a copy made for the test.
  const PermissionGrant grant = generated_context(embedded_assets()).permissions;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.window) + " " + row.origin + " " + row.operation);
    auto refused = check_operation(grant, {row.window, row.origin}, row.operation);
    if (row.refusal == nullptr) {
      EXPECT_EQ(refused, std::nullopt);
    } else {
      EXPECT_EQ(refused, std::optional<std::string>(row.refusal));
    }
  }
}

// A command's name plays no part in the decision: "no_such_command" passes as long as window and
// origin fit. Passing this check therefore does not mean that the command exists.
TEST(Permissions, CommandsOnlyFromTheAppsWindowAndOrigin) {
  const PermissionGrant grant = page_permissions(kAppOrigin);
  for (const char* cmd : {"overview", "pick_folder", "check_launcher_update",
                          "install_launcher_update", "no_such_command"})
    EXPECT_EQ(check_command_caller(grant, {"main", "morvane://localhost"}, cmd), std::nullopt);
  EXPECT_EQ(
      check_command_caller(grant, {"main", "https://evil.example"}, "overview"),
      std::optional<std::string>("command overview not allowed from origin https://evil.example"));
  EXPECT_EQ(check_command_caller(grant, {"splash", "morvane://localhost"}, "overview"),
            std::optional<std::string>("command overview not allowed on window splash"));
}

TEST(Permissions, OriginOfUrl) {
  const std::pair<const char*, const char*> rows[] = {
      {"morvane://localhost/index.html", "morvane://localhost"},
      {"MORVANE://LocalHost/x?y#z", "morvane://localhost"},
      {"morvane://localhost", "morvane://localhost"},
      {"http://127.0.0.1:4000/index.html", "http://127.0.0.1:4000"},
      {"morvane://user@localhost/", ""},
      {"about:blank", ""},
      {"file:///etc/passwd", ""},
      {"", ""},
      {"://x", ""},
  };
  for (auto [url, origin] : rows) EXPECT_EQ(origin_of(url), origin) << url;
}

TEST(ShellContext, WindowIdentityAndUpdater) {
  const ShellContext c = generated_context(embedded_assets());
  EXPECT_EQ(c.package.name, "Morvane Launcher");
  EXPECT_EQ(c.package.version, (SemVer{0, 3, 2}));
  EXPECT_EQ(c.package.version_text, "0.3.2");
  EXPECT_EQ(c.identity.main_binary, "MorvaneLauncher");
  EXPECT_TRUE(c.identity.identifier.ends_with(".launcher"));
  // Must stop the test on failure, because the next line takes the first window without a further
  // check.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "/index.html");
  EXPECT_EQ(w.title, "Morvane Launcher");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 678);
  // Both flag checks are joined into one condition each, so a failure tells that some flag in the
  // group is wrong but not which one.
  EXPECT_TRUE(w.centred && w.visible && w.focus && w.minimizable && w.closable);
  EXPECT_FALSE(w.resizable || w.maximizable || w.decorations || w.fullscreen || w.file_drops);
  // The same label as the window above and the same origin as the granted rows in the operation
  // table. If the label or origin changed here alone, calls from the page's own window would be
  // refused.
  EXPECT_EQ(c.permissions.window, "main");
  EXPECT_EQ(c.permissions.origin, "morvane://localhost");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // The address is made by plain joining, so it depends on the base ending in a slash, as checked
  // below: ".../launcher/" plus "app/latest.json".
  EXPECT_EQ(c.updater.endpoints[0], std::string(builtin_base_url()) + "app/latest.json");
  EXPECT_TRUE(builtin_base_url().starts_with("https://"));
  EXPECT_TRUE(builtin_base_url().ends_with("/launcher/"));
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
  // Compares addresses: the context must point to the one embedded store and not to another with
  // equal content.
  EXPECT_EQ(c.assets, &embedded_assets());
}

TEST(ShellContext, SemanticVersions) {
  EXPECT_EQ(parse_semver("0.3.2"), (SemVer{0, 3, 2}));
  EXPECT_EQ(parse_semver("10.20.30"), (SemVer{10, 20, 30}));
  // Exactly three numbers are required, with nothing before or after them. A part may be "0" but
  // may not have a leading zero, so "00.3.2" fails, as do an empty part and a space at the end.
  for (const char* bad : {"", "0.3", "0.3.2.1", "00.3.2", "0.3.x", "v0.3.2", "0..2", "0.3.2 "})
    EXPECT_EQ(parse_semver(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace morvane::launcher
