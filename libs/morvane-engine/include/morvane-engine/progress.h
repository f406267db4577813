#pragma once
// The progress and cancel block of one engine context. Long operations report
// into it from many threads at once; the launcher reads it through snapshot().
//
// Threading: the counters, the stage and the cancel flag are lock-free atomics;
// the item name and the speed samples each have their own lock. Only
// snapshot() holds both, always the samples lock first.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "morvane-engine/clock.h"
#include "quillet-core/json.h"

namespace morvane {

enum class Stage : std::uint8_t {
  Idle = 0,
  Checking = 1,
  Downloading = 2,
  Assembling = 3,
  Committing = 4,
  Verifying = 5,
};

// "idle", "checking", ...; a number outside the set reads as "idle".
const char* stage_name(Stage s);

struct ProgressSnapshot {
  Stage stage = Stage::Idle;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  double speed_bps = 0;
  std::optional<double> eta_secs;
  std::string item;

  // The payload of the "progress" event.
  void write_json(quillet::json::Writer& w) const;
  std::string to_json() const;
};

class Progress {
 public:
  // The clock is injected so the speed rules can be tested without sleeping; it must
  // outlive the block.
  explicit Progress(const Clock& clock = Clock::system());
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts a stage: stage, then total, then done = 0, then no samples. Keeps the item.
  void set_phase(Stage stage, std::uint64_t total);
  void set_file(std::string name);
  void add_done(std::uint64_t n) { done_.fetch_add(n, std::memory_order_relaxed); }

  ProgressSnapshot snapshot();

  void request_cancel() { cancel_.store(true); }
  void clear_cancel() { cancel_.store(false); }
  bool cancel_requested() const { return cancel_.load(); }

  std::uint64_t done() const { return done_.load(std::memory_order_relaxed); }
  std::uint64_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  const Clock& clock_;
  std::atomic<std::uint64_t> done_{0};
  std::atomic<std::uint64_t> total_{0};
  std::atomic<std::uint8_t> stage_{0};
  std::atomic<bool> cancel_{false};

  std::mutex item_mu_;
  std::string item_;

  std::mutex samples_mu_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;  // oldest first
};

}  // namespace morvane
