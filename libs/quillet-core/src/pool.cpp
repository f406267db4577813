/*
 * Runs queued jobs on a fixed set of threads. Submitting puts a job at the back of the queue,
 * workers take from the front, and waiting blocks until the count of queued and running jobs is
 * zero. One mutex guards the queue, the stop flag and that count. Stopping lets the workers drain
 * the queue first, then joins them.
 */
#include "quillet-core/pool.h"

#include <exception>
#include <utility>

namespace quillet {

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    // Threads already started must be joined, or their destructors would end the program.
    stop();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    ++pending_;
  }
  wake_.notify_one();
}

void WorkerPool::wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return pending_ == 0; });
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::mutex error_mu;
  std::exception_ptr error;
  for (std::size_t i = 0; i < count; ++i) {
    submit([&, i] {
      // An exception leaving a worker thread would end the program, so the first is kept for the
      // caller; the other jobs still run.
      try {
        job(i);
      } catch (...) {
        std::lock_guard lock(error_mu);
        if (!error) error = std::current_exception();
      }
    });
  }
  // The jobs refer to locals of this call, so they must finish before it returns.
  wait();
  if (error) std::rethrow_exception(error);
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    std::lock_guard lock(mu_);
    if (--pending_ == 0) idle_.notify_all();
  }
}

}  // namespace quillet
