// Processes on Linux: /proc for the checks, posix_spawn for the game.

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "morvane-engine/process.h"
#include "morvane-engine/sys.h"

extern char** environ;

namespace morvane::sys {

namespace {

std::optional<std::uint32_t> parse_pid(const char* name) {
  if (*name == '\0') return std::nullopt;
  std::uint64_t v = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// The executable's file name; a process whose executable cannot be read (a
// kernel thread, another user's process) is known by its short command name.
std::string process_name(std::uint32_t pid) {
  if (auto exe = process_image_path(pid)) {
    auto slash = exe->rfind('/');
    return slash == std::string::npos ? *exe : exe->substr(slash + 1);
  }
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(f, name);
  return name;
}

// The folder with links resolved, as the kernel reports the paths of
// executables; a folder that does not exist keeps its resolvable part.
std::string resolved_folder(std::string_view install_dir) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::path(std::string(install_dir)), ec);
  if (ec) p = long_path(install_dir);
  return p.string();
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* d = ::readdir(dir)) {
    auto pid = parse_pid(d->d_name);
    if (!pid) continue;
    out.push_back({process_name(*pid), *pid});
  }
  ::closedir(dir);
  return out;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
  return read_link("/proc/" + std::to_string(pid) + "/exe");
}

std::vector<std::uint32_t> game_processes(std::string_view install_dir) {
  const std::string prefix = posix_folder_prefix(resolved_folder(install_dir));
  return select_game_processes(list_processes(), process_image_path, [&](std::string_view path) {
    return path.substr(0, prefix.size()) == prefix;
  });
}

bool steam_running() {
  for (const auto& e : list_processes())
    if (is_steam_process_name(e.name)) return true;
  return false;
}

// The Visual C++ runtime is a Windows library; a game built for this system does not
// need it, so there is never anything to install.
bool vc_runtime_installed() { return true; }

quillet::Result<ChildProcess, std::string> start_process(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         const std::filesystem::path& working_dir) {
  std::vector<char*> argv;
  std::string prog = program.string();
  argv.push_back(prog.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = ::posix_spawn_file_actions_init(&actions))
    return quillet::fail(std::generic_category().message(rc));
  if (int rc = ::posix_spawnattr_init(&attr)) {
    ::posix_spawn_file_actions_destroy(&actions);
    return quillet::fail(std::generic_category().message(rc));
  }
  // Its own session, so it outlives the launcher; only the standard streams
  // are passed on.
  int rc = ::posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  if (rc == 0) rc = ::posix_spawn(&pid, prog.c_str(), &actions, &attr, argv.data(), environ);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return quillet::fail(std::generic_category().message(rc));
  return ChildProcess(static_cast<std::uint32_t>(pid), 1);
}

// Nothing to close: the process stays a child until it is waited for.
void ChildProcess::release() {
  pid_ = 0;
  native_ = 0;
}

bool ChildProcess::wait() {
  if (pid_ == 0 || native_ == 0) return false;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    if (r == static_cast<pid_t>(pid_)) break;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
  native_ = 0;  // reaped
  return true;
}

}  // namespace morvane::sys
