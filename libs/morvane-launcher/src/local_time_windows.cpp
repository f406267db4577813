/*
 * Builds the log clock once, on first use; localtime_s takes the result first and the time second.
 */
#include <time.h>

#include "morvane-launcher/logging.h"

namespace morvane::launcher {

const LogClock& LogClock::system() {
  static const LogClock clock{
      [] { return std::chrono::system_clock::now(); },
      [](std::time_t t) {
        std::tm tm{};
        ::localtime_s(&tm, &t);
        return tm;
      },
  };
  return clock;
}

}  // namespace morvane::launcher
