/*
 * Computes how long a caller should pause to stay under a byte rate; it does not sleep itself, and
 * a limit of 0 turns it off.
 */
#include <chrono>

#include "morvane-engine/net.h"

namespace morvane {

namespace {
constexpr auto kWindow = std::chrono::seconds(2);
}

RateLimiter::RateLimiter(std::uint64_t limit, const Clock& clock)
    : limit_(limit), clock_(clock), window_start_(clock_.now()) {}

std::optional<Clock::duration> RateLimiter::throttle(std::uint64_t n) {
  if (limit_ == 0) return std::nullopt;
  std::lock_guard lock(mu_);
  if (clock_.now() - window_start_ > kWindow) {
    window_start_ = clock_.now();
    bytes_ = 0;
  }
  // With a limit of 1000, 1500 bytes counted after 0.5 s have a target of 1.5 s, so the pause is 1
  // s.
  bytes_ += n;
  const std::chrono::duration<double> target(static_cast<double>(bytes_) /
                                             static_cast<double>(limit_));
  const std::chrono::duration<double> elapsed = clock_.now() - window_start_;
  if (target <= elapsed) return std::nullopt;
  return std::chrono::duration_cast<Clock::duration>(target - elapsed);
}

}  // namespace morvane
