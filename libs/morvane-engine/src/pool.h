#pragma once
// A fixed set of worker threads for one batch of blocking work (verification,
// file assembly). All threads are started before any job runs, so a pool that
// cannot be built has done nothing.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "morvane-engine/error.h"

namespace morvane {

class WorkerPool {
 public:
  // "E_IO" with the thread library's text when a thread cannot be started.
  static CmdResult<std::unique_ptr<WorkerPool>> create(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return threads_.size(); }

  // Runs job(i) for every i in [0, count) on the workers, each index once, the
  // indices handed out in increasing order; returns when all have finished.
  // The first exception a job throws is rethrown here, after the others ended.
  void run(std::size_t count, const std::function<void(std::size_t)>& job);

 private:
  WorkerPool() = default;
  void work();

  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable wake_;  // a batch was posted, or the pool is ending
  std::condition_variable idle_;  // the last job of a batch finished
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t running_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
};

}  // namespace morvane
