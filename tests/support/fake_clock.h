#pragma once
// A clock for tests: time moves only when slept or advanced by hand, and every
// sleep is recorded. Safe to share between threads.

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "morvane-engine/clock.h"

namespace testing_support {

class FakeClock final : public morvane::Clock {
 public:
  explicit FakeClock(time_point start = time_point(std::chrono::hours(1)))
      : start_(start), now_(start) {}

  time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::chrono::system_clock::time_point wall() const override {
    std::lock_guard lock(mu_);
    return wall_start_ + (now_ - start_);
  }
  void sleep(duration d) const override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      sleeps_.push_back(d);
      now_ += d;
      hook = on_sleep;
    }
    if (hook) hook();
  }

  void advance(duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  void set(time_point t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }
  // Moves both clocks so that the calendar time reads `t` (earlier than now included).
  void set_wall(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mu_);
    now_ = start_ + std::chrono::duration_cast<duration>(t - wall_start_);
  }
  std::vector<duration> sleeps() const {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  void clear_sleeps() {
    std::lock_guard lock(mu_);
    sleeps_.clear();
  }

  // Called after each sleep, outside the lock (set it before sharing the clock).
  std::function<void()> on_sleep;

 private:
  mutable std::mutex mu_;
  const time_point start_;
  mutable time_point now_;
  const std::chrono::system_clock::time_point wall_start_{std::chrono::hours(24 * 365 * 50)};
  mutable std::vector<duration> sleeps_;
};

}  // namespace testing_support
