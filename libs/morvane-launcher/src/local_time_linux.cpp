/*
 * Uses localtime_r, which fills the caller's own struct instead of a shared one.
 */
#include "local_time.h"

#include <time.h>

namespace morvane::launcher {

std::tm system_local_time(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

}  // namespace morvane::launcher
