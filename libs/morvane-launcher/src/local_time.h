#pragma once
// The one platform call behind the system log clock.

#include <ctime>

namespace morvane::launcher {

// The broken-down time of `t` in the machine's time zone.
std::tm system_local_time(std::time_t t);

}  // namespace morvane::launcher
