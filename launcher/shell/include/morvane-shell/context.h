#pragma once
// The fixed data the shell starts with: identity, the one window, the content
// security policy, the page's permissions, the self-update settings and the
// embedded assets. Built once at start, read-only after.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "morvane-shell/asset_store.h"
#include "morvane-shell/permissions.h"

namespace morvane::launcher {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string_view name;
  SemVer version;
  std::string_view version_text;
  std::string_view description;
};

struct Identity {
  std::string_view product_name;
  std::string_view main_binary;
  std::string_view identifier;
};

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // the store entry the window opens
  std::string_view title;
  int width = 0;  // logical pixels
  int height = 0;
  bool centred = true;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = true;
  bool closable = true;
  bool decorations = false;
  bool shadow = true;
  bool transparent = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool file_drops = false;  // dropped files are refused: the page uses none
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  bool scripts = true;
};

struct UpdaterConfig {
  std::vector<std::string_view> endpoints;
  std::string_view pubkey;  // base64 of a minisign public-key text
  std::string_view windows_install_mode;
};

struct ShellContext {
  PackageInfo package;
  Identity identity;
  std::vector<WindowConfig> windows;
  std::string_view policy;  // without the per-page script sources
  PermissionGrant permissions;
  UpdaterConfig updater;
  std::vector<std::string_view> icons;  // relative to launcher/
  const AssetStore* assets = nullptr;
};

// "x.y.z" of plain decimal numbers (no leading zeros), else nothing.
std::optional<SemVer> parse_semver(std::string_view text);

// The launcher's own version, as the build defines it.
std::string_view launcher_version();
// The built-in service base URL (https, path "/launcher/").
std::string_view builtin_base_url();

ShellContext generated_context(const AssetStore& assets);

}  // namespace morvane::launcher
