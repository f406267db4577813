// The launcher's data folder on Linux: the user's own data folder, never a
// shared one, where another local user could plant a settings file or read the
// stored sign-in.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "morvane-engine/fsutil.h"
#include "morvane-launcher/private_files.h"
#include "morvane-launcher/settings.h"
#include "morvane-launcher/text.h"

namespace morvane::launcher {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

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

std::error_code create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path p;
  for (const auto& part : dir) {
    p /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(p.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return last_error();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

std::error_code write_private_file(const std::filesystem::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  std::error_code ec;
  // A file left by an older run may be wider open than ours.
  if (::fchmod(fd, 0600) != 0) ec = last_error();
  std::size_t off = 0;
  while (!ec && off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    off += static_cast<std::size_t>(n);
  }
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

}  // namespace morvane::launcher
