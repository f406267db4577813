// The background flusher: finished files wait in a queue for a few threads of
// their own, so that a file's flush overlaps the writing of the next ones.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "morvane-engine/sys.h"

namespace fs = std::filesystem;

namespace morvane::sys {

namespace {

class BackgroundFlusher final : public FileFlusher {
 public:
  explicit BackgroundFlusher(std::size_t threads) {
    // With fewer threads than asked it goes slower; with none, hand_over flushes.
    try {
      for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }

  // Files not flushed yet are only closed: the run that wanted them has failed.
  ~BackgroundFlusher() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  std::error_code hand_over(OutputFile file, const fs::path& path) override {
    std::unique_lock lock(mu_);
    handed_.insert(path);
    if (threads_.empty()) {
      lock.unlock();
      return flush(file);
    }
    room_.wait(lock, [&] { return queue_.size() < kFlushQueueLimit; });
    queue_.push_back(std::move(file));
    lock.unlock();
    wake_.notify_one();
    return {};
  }

  std::error_code finish(std::span<const fs::path> files) override {
    fault_point();
    std::unique_lock lock(mu_);
    while (!queue_.empty()) flush_next(lock);
    idle_.wait(lock, [&] { return busy_ == 0; });
    for (const fs::path& p : files) {
      if (handed_.count(p)) continue;
      lock.unlock();
      const std::error_code ec = sync_file(p);
      lock.lock();
      note(ec);
    }
    return first_error_;
  }

 private:
  void work() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      flush_next(lock);
    }
  }

  static std::error_code flush(OutputFile& file) {
    const std::error_code ec = file.sync();
    const std::error_code closed = file.close();
    return ec ? ec : closed;
  }

  // Takes the oldest file of the queue and flushes it with the lock released.
  void flush_next(std::unique_lock<std::mutex>& lock) {
    OutputFile file = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    ++busy_;
    lock.unlock();
    const std::error_code ec = flush(file);
    lock.lock();
    note(ec);
    if (--busy_ == 0) idle_.notify_all();
  }

  void note(const std::error_code& ec) {
    if (ec && !first_error_) first_error_ = ec;
  }

  std::mutex mu_;
  std::condition_variable wake_;  // a file came, or the flusher stops
  std::condition_variable room_;  // the queue has room
  std::condition_variable idle_;  // no thread is flushing
  std::deque<OutputFile> queue_;
  std::set<fs::path> handed_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::error_code first_error_;
  std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<FileFlusher> background_flusher(std::size_t threads) {
  return std::make_unique<BackgroundFlusher>(threads);
}

}  // namespace morvane::sys
