/*
 * Ends the process at a chosen pass through fault_point, to stage a crash at an exact step: with
 * MORVANE_FAULT_AT=3 the third call exits through _Exit, running no destructors. Counting starts
 * at 1, so 0, an unset variable or unparsable text matches no pass.
 */
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "morvane-engine/sys.h"

namespace morvane::sys {

namespace {

std::atomic<std::uint64_t> g_passed{0};

std::uint64_t fault_at() {
  static const std::uint64_t at = [] {
    const char* text = std::getenv("MORVANE_FAULT_AT");
    if (text == nullptr) return std::uint64_t{0};
    try {
      return static_cast<std::uint64_t>(std::stoull(text));
    } catch (...) {
      return std::uint64_t{0};
    }
  }();
  return at;
}

}  // namespace

void fault_point() {
  const std::uint64_t n = g_passed.fetch_add(1) + 1;
  if (n == fault_at()) std::_Exit(kFaultExitCode);
}

std::uint64_t fault_points_passed() {
  return g_passed.load();
}

}  // namespace morvane::sys
