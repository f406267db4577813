// The launcher's data folder on Linux: the user's own data folder, never a
// shared one, where another local user could plant a settings file or read the
// stored sign-in.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "morvane-engine/fsutil.h"
#include "morvane-launcher/settings.h"
#include "morvane-launcher/text.h"

namespace morvane::launcher {

namespace {

bool usable_root(const std::optional<std::string>& v) {
  return v && !v->empty() && (*v)[0] == '/';
}

// $XDG_DATA_HOME, else ~/.local/share with the home folder from $HOME or the
// user database. A relative value is ignored, as the base directory rules say.
std::filesystem::path data_root(const EnvLookup& env) {
  auto xdg = env("XDG_DATA_HOME");
  if (usable_root(xdg)) return utf8_path(*xdg);
  auto home = env("HOME");
  if (!usable_root(home)) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
      home = std::string(found->pw_dir);
  }
  if (!usable_root(home)) return {};
  return utf8_path(*home) / ".local" / "share";
}

}  // namespace

const EnvLookup& process_env() {
  static const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_utf8(v)) return std::nullopt;
    return std::string(v);
  };
  return env;
}

std::filesystem::path app_data_dir(const EnvLookup& env) {
  return data_root(env) / "MorvaneLauncher";
}

std::filesystem::path default_game_dir(const EnvLookup& env) {
  return data_root(env) / "MorvaneOnline" / "Game";
}

}  // namespace morvane::launcher
