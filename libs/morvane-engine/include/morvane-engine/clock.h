#pragma once
// Time as the engine and the launcher see it. Every wait, time-out, speed sample and
// time stamp goes through a Clock, so tests move time by hand instead of sleeping.
// Threading: one Clock may be used from any number of threads at once; the system
// clock is, and a fake must be too when the code under test runs workers.

#include <chrono>

namespace morvane {

class Clock {
 public:
  using Steady = std::chrono::steady_clock;
  using time_point = Steady::time_point;
  using duration = Steady::duration;

  virtual ~Clock() = default;

  // Monotonic time, for intervals and deadlines.
  virtual time_point now() const = 0;
  // Calendar time, for time stamps only: it may jump.
  virtual std::chrono::system_clock::time_point wall() const = 0;
  // Blocks the calling thread for `d` (nothing for a zero or negative wait).
  virtual void sleep(duration d) const = 0;

  // The real clock; lives as long as the program.
  static const Clock& system();
};

}  // namespace morvane
