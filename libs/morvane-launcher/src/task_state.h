#pragma once
// What a TaskHandle shares with the runtime thread that runs its task.

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "morvane-launcher/shell.h"

namespace morvane::launcher {

struct TaskHandle::State {
  std::stop_source stop;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;

  void mark_done() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
};

}  // namespace morvane::launcher
