/*
 * Tracks the stage, byte counts and current item of a job and turns them into snapshots with speed
 * and remaining time, also as JSON. Speed is measured only from the samples that snapshot() itself
 * records, so it has to be called repeatedly for a speed to appear. set_phase starts a new count
 * and drops the old samples. The counters are atomic, while the samples and the item name each
 * have their own mutex.
 */
#include "morvane-engine/progress.h"

namespace morvane {

namespace {
constexpr std::chrono::seconds kWindow{5};
constexpr double kMinWindowSecs = 0.2;
}  // namespace

const char* stage_name(Stage s) {
  switch (s) {
    case Stage::Idle:
      return "idle";
    case Stage::Checking:
      return "checking";
    case Stage::Downloading:
      return "downloading";
    case Stage::Assembling:
      return "assembling";
    case Stage::Committing:
      return "committing";
    case Stage::Verifying:
      return "verifying";
  }
  return "idle";
}

void ProgressSnapshot::write_json(quillet::json::Writer& w) const {
  w.begin_object();
  w.key("stage");
  w.string(stage_name(stage));
  w.key("done");
  w.u64(done);
  w.key("total");
  w.u64(total);
  w.key("speed_bps");
  w.f64(speed_bps);
  w.key("eta_secs");
  if (eta_secs)
    w.f64(*eta_secs);
  else
    w.null();
  w.key("item");
  w.string(item);
  w.end_object();
}

std::string ProgressSnapshot::to_json() const {
  quillet::json::Writer w;
  write_json(w);
  return w.take();
}

Progress::Progress(const Clock& clock) : clock_(clock) {}

void Progress::set_phase(Stage stage, std::uint64_t total) {
  stage_.store(static_cast<std::uint8_t>(stage));
  total_.store(total);
  done_.store(0);
  std::lock_guard lock(samples_mu_);
  samples_.clear();
}

void Progress::set_file(std::string name) {
  std::lock_guard lock(item_mu_);
  item_ = std::move(name);
}

ProgressSnapshot Progress::snapshot() {
  ProgressSnapshot s;
  s.done = done_.load();
  s.total = total_.load();
  const Clock::time_point now = clock_.now();
  {
    std::lock_guard samples_lock(samples_mu_);
    samples_.emplace_back(now, s.done);
    while (samples_.size() > 2 && now - samples_.front().first > kWindow) samples_.pop_front();

    const auto& [oldest_at, oldest_done] = samples_.front();
    double window = 0;
    if (now > oldest_at) window = std::chrono::duration<double>(now - oldest_at).count();
    // Too short a span would make the speed jump. Example: 10 MB gained over 4 s gives 2.5 MB/s,
    // and 30 MB left then gives 12 s.
    if (window > kMinWindowSecs) {
      // A restarted count can be below the oldest sample; the unsigned difference would wrap to a
      // huge speed.
      const std::uint64_t gained = s.done > oldest_done ? s.done - oldest_done : 0;
      s.speed_bps = static_cast<double>(gained) / window;
    }

    const std::uint8_t stage = stage_.load();
    s.stage = stage <= static_cast<std::uint8_t>(Stage::Verifying) ? static_cast<Stage>(stage)
                                                                   : Stage::Idle;
    std::lock_guard item_lock(item_mu_);
    s.item = item_;
  }
  if (s.done < s.total && s.speed_bps > 1.0)
    s.eta_secs = static_cast<double>(s.total - s.done) / s.speed_bps;
  return s;
}

}  // namespace morvane
