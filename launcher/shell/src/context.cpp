/*
 * Puts together the configuration the shell starts with: names, version, main window, policy,
 * permissions, updater settings and icons. The values are constants of the build, apart from the
 * asset store, which the caller supplies. The version text is parsed on the way, and a bad one
 * ends the program.
 */
#include "morvane-shell/context.h"

#include <cstdio>
#include <cstdlib>

#include "build_values.h"
#include "morvane-launcher/build_config.h"
#include "morvane-shell/policy.h"

namespace morvane::launcher {
namespace {

std::optional<std::uint64_t> number(std::string_view s) {
  // At most 18 digits keeps the value below 10^18, so the 64-bit sum cannot overflow. A leading
  // zero is refused, so 0 passes but 01 does not.
  if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = kMainWindow;
  w.page = "/index.html";
  w.title = "Morvane Launcher";
  w.width = 1200;
  w.height = 678;
  return w;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::size_t a = text.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  std::size_t b = text.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  auto major = number(text.substr(0, a));
  auto minor = number(text.substr(a + 1, b - a - 1));
  auto patch = number(text.substr(b + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return SemVer{*major, *minor, *patch};
}

std::string_view launcher_version() {
  return kLauncherVersion;
}
std::string_view builtin_base_url() {
  return DEFAULT_BASE_URL;
}

ShellContext generated_context(const AssetStore& assets) {
  auto version = parse_semver(kLauncherVersion);
  if (!version) {
    // A constant of the build, so no input reaches this.
    std::fprintf(stderr, "shell configuration: the version %.*s is no semantic version\n",
                 static_cast<int>(kLauncherVersion.size()), kLauncherVersion.data());
    std::abort();
  }
  ShellContext c;
  c.package = {"Morvane Launcher", *version, kLauncherVersion, "Morvane Launcher"};
  c.identity = {"Morvane Launcher", "MorvaneLauncher", build::kIdentifier};
  c.windows.push_back(main_window());
  c.policy = kBasePolicy;
  c.permissions = page_permissions(kAppOrigin);
  c.updater = {{build::kUpdateEndpoint}, build::kUpdatePubkey, "passive"};
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"};
  // Stored as a pointer, so the store must outlive the context.
  c.assets = &assets;
  return c;
}

}  // namespace morvane::launcher
