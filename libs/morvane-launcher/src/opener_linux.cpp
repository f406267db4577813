/*
 * Starts a program without waiting for it. The strings are copied into a writable argv,
 * posix_spawnp looks the program up on PATH, and a detached thread collects the exit status.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "morvane-launcher/opener.h"

extern char** environ;

namespace morvane::launcher {

std::string_view file_manager_program() {
  return "xdg-open";
}

bool start_detached(std::string_view program, const std::vector<std::string>& args) {
  // argv needs writable strings that end in a null, which a string_view does not promise. The
  // copies must outlive the spawn call.
  std::string prog(program);
  std::vector<std::string> copies(args);
  std::vector<char*> argv;
  argv.push_back(prog.data());
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return false;
  // Only the standard streams are passed on.
  int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  if (rc == 0) rc = ::posix_spawnp(&pid, prog.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  // True means only that the child was started; its exit status is dropped.
  if (rc != 0) return false;
  // Not waited for, but reaped, so no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace morvane::launcher
