/*
 * Checks the progress counters, the speed and remaining time worked out from them, and the JSON
 * form, moving a fake clock instead of waiting. Taking a snapshot is not a passive read: it also
 * leaves a sample, and speed is the work done between the oldest kept sample and now, divided by
 * the time between them. Tests therefore take a first snapshot as a baseline, then advance the
 * clock, add work and take another.
 */
#include "morvane-engine/progress.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_clock.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

using testing_support::FakeClock;

class ProgressTest : public ::testing::Test {
 protected:
  // Must be declared before the Progress below, because members are initialised in order and that
  // one is built from this clock.
  FakeClock clock;
  Progress p{clock};

  // Advances the clock, sets done, takes a snapshot.
  ProgressSnapshot at(std::chrono::milliseconds step, std::uint64_t done) {
    clock.advance(step);
    // Turns an absolute count into the increment that add_done takes. The values are unsigned, so
    // done must not be lower than the current count or the difference wraps.
    p.add_done(done - p.done());
    return p.snapshot();
  }
};

TEST_F(ProgressTest, FirstSnapshotHasNoSpeed) {
  p.set_phase(Stage::Downloading, 1000);
  p.add_done(300);
  const ProgressSnapshot s = p.snapshot();
  EXPECT_EQ(s.stage, Stage::Downloading);
  EXPECT_EQ(s.done, 300u);
  EXPECT_EQ(s.total, 1000u);
  EXPECT_EQ(s.speed_bps, 0);
  EXPECT_FALSE(s.eta_secs);
}

TEST_F(ProgressTest, SpeedNeedsWindowAboveMinimum) {
  p.set_phase(Stage::Downloading, 1000);
  at(0ms, 0);
  const ProgressSnapshot s = at(200ms, 100);
  EXPECT_EQ(s.speed_bps, 0);
  EXPECT_FALSE(s.eta_secs);

  // A fresh object on the same clock shows that 250 ms is enough where 200 ms was not: 100 units
  // in 0.25 s is 400 per second, leaving 900 / 400 = 2.25 s.
  Progress q{clock};
  q.set_phase(Stage::Downloading, 1000);
  // The result is dropped, but the call is needed for its sample; without it the next snapshot
  // would be the first and have no speed.
  q.snapshot();
  clock.advance(250ms);
  q.add_done(100);
  const ProgressSnapshot r = q.snapshot();
  EXPECT_DOUBLE_EQ(r.speed_bps, 400);
  ASSERT_TRUE(r.eta_secs);
  EXPECT_DOUBLE_EQ(*r.eta_secs, 900.0 / 400);
}

TEST_F(ProgressTest, EtaRules) {
  struct Case {
    std::uint64_t total;
    std::uint64_t done_after_10s;
    std::optional<double> eta;
  };
  const Case cases[] = {
      {100, 10, std::nullopt},   // exactly 1 unit per second
      {100, 20, 40.0},           // (100 - 20) / 2
      {100, 100, std::nullopt},  // done == total
      {50, 100, std::nullopt},   // done above total
  };
  for (const Case& c : cases) {
    Progress q{clock};
    q.set_phase(Stage::Verifying, c.total);
    q.snapshot();
    clock.advance(10s);
    q.add_done(c.done_after_10s);
    const ProgressSnapshot s = q.snapshot();
    // Speed is reported in each case, even where no remaining time is given.
    EXPECT_DOUBLE_EQ(s.speed_bps, c.done_after_10s / 10.0);
    EXPECT_EQ(s.eta_secs, c.eta) << c.total << " " << c.done_after_10s;
  }
}

TEST_F(ProgressTest, SparseSnapshotsKeepTwoSamples) {
  p.set_phase(Stage::Downloading, 10'000);
  at(0ms, 0);
  const ProgressSnapshot s = at(10s, 5000);
  EXPECT_DOUBLE_EQ(s.speed_bps, 500);
  // Still two samples: the 10-second-old one stays, window 10 s again.
  const ProgressSnapshot t = at(10s, 6000);
  // (6000 - 5000) / 10 is 100. Had the first sample stayed too, the result would be 6000 / 20 =
  // 300.
  EXPECT_DOUBLE_EQ(t.speed_bps, 100);
}

TEST_F(ProgressTest, WindowDropsSamplesOlderThanFiveSeconds) {
  p.set_phase(Stage::Downloading, 100'000);
  at(0ms, 0);
  for (int i = 1; i < 7; ++i) at(1s, i * 100);
  // At t=7 s the samples of t=0 and t=1 are dropped; t=2 is exactly 5 s old and stays.
  const ProgressSnapshot s = at(1s, 1200);
  // The sample at t=2 holds 200, so the speed is 1000 / 5 = 200. Measured from t=0 it would be
  // 1200 / 7.
  EXPECT_DOUBLE_EQ(s.speed_bps, (1200.0 - 200) / 5);
}

TEST_F(ProgressTest, ClockBehindOldestSampleGivesNoSpeed) {
  p.set_phase(Stage::Downloading, 1000);
  at(10s, 0);
  // Steps the clock back, so the baseline lies 5 s in the future and the window is negative. Speed
  // must be 0, not a negative number.
  const ProgressSnapshot s = at(-5s, 500);
  EXPECT_EQ(s.speed_bps, 0);
}

TEST_F(ProgressTest, SetPhaseResetsCountersAndSamplesButKeepsItem) {
  p.set_phase(Stage::Downloading, 1000);
  p.set_file("chunk-a");
  at(0ms, 0);
  at(1s, 800);
  p.set_phase(Stage::Assembling, 50);
  clock.advance(1s);
  const ProgressSnapshot s = p.snapshot();
  EXPECT_EQ(s.stage, Stage::Assembling);
  EXPECT_EQ(s.done, 0u);
  EXPECT_EQ(s.total, 50u);
  EXPECT_EQ(s.speed_bps, 0);  // the old stage's samples are gone
  EXPECT_EQ(s.item, "chunk-a");
  p.set_file("data.pak");
  EXPECT_EQ(p.snapshot().item, "data.pak");
}

TEST_F(ProgressTest, StageOutsideTheSetReadsAsIdle) {
  // The value is accepted and the counters still work; it is mapped to idle when read, both in
  // snapshots and by stage_name.
  p.set_phase(static_cast<Stage>(7), 0);
  EXPECT_EQ(p.snapshot().stage, Stage::Idle);
  EXPECT_STREQ(stage_name(static_cast<Stage>(6)), "idle");
}

TEST_F(ProgressTest, CancelFlagOutlivesPhases) {
  EXPECT_FALSE(p.cancel_requested());
  p.request_cancel();
  // A phase change resets the counters but must not swallow a pending cancel; here it takes
  // clear_cancel to lower the flag.
  p.set_phase(Stage::Idle, 0);
  EXPECT_TRUE(p.cancel_requested());
  p.clear_cancel();
  EXPECT_FALSE(p.cancel_requested());
}

TEST(ProgressSnapshotTest, JsonForm) {
  ProgressSnapshot s{Stage::Committing, 3, 10, 1.5, std::nullopt, "bin/\"game\".exe"};
  EXPECT_EQ(s.to_json(),
            R"({"stage":"committing","done":3,"total":10,"speed_bps":1.5,"eta_secs":null,)"
            R"("item":"bin/\"game\".exe"})");
  s.eta_secs = 4.0;
  // A whole number keeps its ".0" in the JSON, for the speed and the remaining time alike.
  s.speed_bps = 0;
  EXPECT_EQ(s.to_json(),
            R"({"stage":"committing","done":3,"total":10,"speed_bps":0.0,"eta_secs":4.0,)"
            R"("item":"bin/\"game\".exe"})");
}

}  // namespace
}  // namespace morvane
