#include "quillet-core/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillet {
namespace {

TEST(WorkerPool, RunsEveryIndexOnceOnItsThreadsBatchAfterBatch) {
  WorkerPool pool(4);
  ASSERT_EQ(pool.size(), 4u);
  for (std::size_t count : {0u, 1u, 3u, 1000u}) {
    std::vector<std::atomic<int>> seen(count);
    std::mutex mu;
    std::set<std::thread::id> threads;
    pool.run(count, [&](std::size_t i) {
      seen[i].fetch_add(1);
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << i;
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_LE(threads.size(), 4u);
  }
}

TEST(WorkerPool, FirstExceptionReachesTheCallerAfterTheOthersFinished) {
  WorkerPool pool(4);
  std::atomic<int> ran{0};
  EXPECT_THROW(pool.run(100,
                        [&](std::size_t i) {
                          ran.fetch_add(1);
                          if (i == 10) throw std::runtime_error("job failed");
                        }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 100);
  // Still usable afterwards.
  ran = 0;
  pool.run(5, [&](std::size_t) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 5);
}

// The release builder's jobs queue more jobs (a file's chunks to compress), and
// the wait must cover those too; the download's checks are never waited for,
// so the pool's end must still run what is queued.
TEST(WorkerPool, WaitCoversJobsSubmittedByJobsAndTheEndRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(3);
    for (int i = 0; i < 20; ++i) {
      pool.submit([&] {
        for (int k = 0; k < 5; ++k) pool.submit([&] { ran.fetch_add(1); });
        ran.fetch_add(1);
      });
    }
    pool.wait();
    EXPECT_EQ(ran.load(), 120);

    ran = 0;
    for (int i = 0; i < 50; ++i) pool.submit([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 50);
}

}  // namespace
}  // namespace quillet
