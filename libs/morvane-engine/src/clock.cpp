/*
 * Supplies one process-wide clock, built on first use: steady time for deadlines, wall time for
 * dates, and a sleep that returns at once for zero or negative durations.
 */
#include "morvane-engine/clock.h"

#include <thread>

namespace morvane {

namespace {

class SystemClock final : public Clock {
 public:
  time_point now() const override { return Steady::now(); }
  std::chrono::system_clock::time_point wall() const override {
    return std::chrono::system_clock::now();
  }
  void sleep(duration d) const override {
    if (d > duration::zero()) std::this_thread::sleep_for(d);
  }
};

}  // namespace

const Clock& Clock::system() {
  static const SystemClock clock;
  return clock;
}

}  // namespace morvane
