#pragma once
// A fixed set of worker threads shared by the engine (assembly, verification,
// download checks) and the release builder. All threads are started before any
// job runs, so a pool that cannot be built has done nothing.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillet {

class WorkerPool {
 public:
  // Throws the thread library's std::system_error when a thread cannot be
  // started, after joining those already started.
  explicit WorkerPool(std::size_t threads);
  // Runs the jobs still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return threads_.size(); }

  // Queues `job`; jobs start in the order submitted. A job may submit more.
  // An exception escaping a submitted job ends the program.
  void submit(std::function<void()> job);
  // Until every submitted job, including those submitted by jobs, has finished.
  void wait();

  // Runs job(i) for every i in [0, count) on the workers, each index once, the
  // indices handed out in increasing order; returns when all have finished.
  // The first exception a job throws is rethrown here, after the others ended.
  void run(std::size_t count, const std::function<void(std::size_t)>& job);

 private:
  void work();
  void stop();

  std::mutex mu_;
  std::condition_variable wake_;  // a job was queued, or the pool is ending
  std::condition_variable idle_;  // the last pending job finished
  std::deque<std::function<void()>> jobs_;
  std::size_t pending_ = 0;  // queued or running
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace quillet
