#pragma once
// A Runtime on plain threads: every spawned task gets a thread of its own. The
// launcher runs a handful of tasks at a time, so a pool would buy nothing.

#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "morvane-launcher/shell.h"

namespace morvane::launcher {

class ThreadRuntime final : public Runtime {
 public:
  ThreadRuntime() = default;
  // Asks every task still running to stop, then waits for all of them.
  ~ThreadRuntime() override;
  ThreadRuntime(const ThreadRuntime&) = delete;
  ThreadRuntime& operator=(const ThreadRuntime&) = delete;

  TaskHandle spawn(Task task) override;
  TaskHandle spawn_blocking(Task task) override;
  void block_in_place(const std::function<void()>& work) override;

  // Blocks until no spawned task runs (tasks may spawn further tasks meanwhile).
  void wait_idle();

 private:
  struct Entry {
    std::shared_ptr<TaskHandle::State> state;
    std::thread thread;
    bool reapable = false;  // the task has ended and its thread takes no more locks
  };
  void reap_finished_locked();

  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::list<Entry> tasks_;
  std::size_t running_ = 0;
};

}  // namespace morvane::launcher
