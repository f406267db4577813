/*
 * Converts file time, counted in 100-nanosecond ticks from 1601, to Unix seconds, rounding down.
 * Times before 1970 give 0, because the unsigned subtraction would wrap.
 */
#include "morvane-engine/sys.h"

namespace morvane::sys {

std::int64_t unix_seconds_from_file_time(std::uint64_t ticks) {
  constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000;  // 1970-01-01 in file time
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  if (ticks < kUnixEpoch) return 0;
  return static_cast<std::int64_t>((ticks - kUnixEpoch) / kTicksPerSecond);
}

}  // namespace morvane::sys
