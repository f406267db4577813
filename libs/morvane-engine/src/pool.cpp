#include "pool.h"

#include <system_error>
#include <utility>

namespace morvane {

CmdResult<std::unique_ptr<WorkerPool>> WorkerPool::create(std::size_t threads) {
  std::unique_ptr<WorkerPool> pool(new WorkerPool());
  try {
    pool->threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
      pool->threads_.emplace_back([p = pool.get()] { p->work(); });
  } catch (const std::system_error& e) {
    return quillet::fail(CmdError(code::io, e.what()));  // the destructor joins those started
  }
  return pool;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::unique_lock lock(mu_);
  job_ = &job;
  count_ = count;
  next_ = 0;
  error_ = nullptr;
  wake_.notify_all();
  idle_.wait(lock, [&] { return next_ == count_ && running_ == 0; });
  job_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || (job_ != nullptr && next_ < count_); });
    if (stop_) return;
    const std::size_t index = next_++;
    const auto* job = job_;
    ++running_;
    lock.unlock();
    std::exception_ptr failed;
    try {
      (*job)(index);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    --running_;
    if (failed && !error_) error_ = failed;
    if (next_ == count_ && running_ == 0) idle_.notify_all();
  }
}

}  // namespace morvane
