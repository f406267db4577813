#pragma once
// The stand-in game for process tests: installing copies of it under any
// name, and running one that stays alive until the test lets it go.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testing_support {

// Copies the stand-in game to `target`, creating its folders.
inline void install_test_game(const std::filesystem::path& target,
                              std::filesystem::perms perms = std::filesystem::perms::owner_all) {
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(MORVANE_TEST_GAME, target,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(target, perms);
}

// Runs `program` with standard input from a pipe: it runs until the pipe
// closes, at the end of the object's life.
class HeldGame {
 public:
  explicit HeldGame(const std::filesystem::path& program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    write_fd_ = fds[1];
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.emplace_back("MORVANE_HOLD=1");
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string prog = program.string();
    char* argv[] = {prog.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, prog.c_str(), &actions, nullptr, argv, env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (rc != 0) std::abort();
    pid_ = static_cast<std::uint32_t>(pid);
  }
  ~HeldGame() {
    ::close(write_fd_);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
  }
  HeldGame(const HeldGame&) = delete;
  HeldGame& operator=(const HeldGame&) = delete;

  std::uint32_t pid() const { return pid_; }

 private:
  std::uint32_t pid_ = 0;
  int write_fd_ = -1;
};

}  // namespace testing_support
