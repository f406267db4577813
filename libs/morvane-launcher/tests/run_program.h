#pragma once
// Runs a program in a child process with exactly the given argument list (its
// first element included) and environment, and collects what it wrote.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace testing_support {

struct ProgramRun {
  int exit_code = -1;  // -1 when it did not end by itself
  std::string out, err;
};

inline ProgramRun run_program(const std::string& exe, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env) {
  TempDir io;
  const auto out_path = io / "out", err_path = io / "err";
  std::vector<char*> a, e;
  std::vector<std::string> argv_copy(argv), env_copy(env);
  for (auto& s : argv_copy) a.push_back(s.data());
  a.push_back(nullptr);
  for (auto& s : env_copy) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(exe.c_str(), a.data(), e.data());
    ::_exit(127);
  }
  ProgramRun run;
  int status = 0;
  // A generous bound, so that a hung child fails the test instead of the run.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status != -1 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = TempDir::read(out_path);
  run.err = TempDir::read(err_path);
  return run;
}

}  // namespace testing_support
