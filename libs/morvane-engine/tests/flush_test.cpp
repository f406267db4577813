// The flusher that brings finished files to the disk before the commit: every
// file comes out whole and closed however many threads it has, a file that
// cannot be flushed fails the finish, and a flusher dropped half-way stops.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include "install_support.h"
#include "morvane-engine/sys.h"
#include "temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing_support::random_bytes;
using testing_support::slurp;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
  return n;
}

struct Kind {
  const char* name;
  std::function<std::unique_ptr<sys::FileFlusher>()> make;
};

const Kind kKinds[] = {
    {"platform", [] { return sys::platform_flusher(); }},
    {"one thread", [] { return sys::background_flusher(1); }},
    // No thread could be started: finish does it all.
    {"no thread", [] { return sys::background_flusher(0); }},
};

class FlushTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;

  std::string content(std::size_t i) { return random_bytes(1000 + i * 37, i); }

  // Writes `n` files named after `tag` and hands each over when written, from
  // 4 threads at once; each hand_over is followed by `after`.
  std::vector<fs::path> write_and_hand_over(
      sys::FileFlusher& flusher, const std::string& tag, std::size_t n,
      const std::function<void()>& after = [] {}) {
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < n; ++i) paths.push_back(tmp / fmt::format("{}-{}.bin", tag, i));
    std::vector<std::thread> writers;
    for (std::size_t t = 0; t < 4; ++t) {
      writers.emplace_back([&, t] {
        for (std::size_t i = t; i < n; i += 4) {
          sys::OutputFile out;
          ASSERT_FALSE(out.open(paths[i], sys::OutputFile::Mode::Truncate));
          ASSERT_FALSE(out.write(content(i)));
          ASSERT_FALSE(flusher.hand_over(std::move(out), paths[i]));
          after();
        }
      });
    }
    for (auto& w : writers) w.join();
    return paths;
  }
};

TEST_F(FlushTest, EveryFileComesOutWholeAndClosed) {
  for (const Kind& k : kKinds) {
    // Named only: finished and closed before, as by an earlier run.
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < 3; ++i) {
      files.push_back(tmp / fmt::format("{}-earlier-{}.bin", k.name, i));
      ASSERT_FALSE(sys::write_file_synced(files.back(), content(100 + i)));
    }
    const std::size_t before = open_descriptors();
    auto flusher = k.make();
    const std::vector<fs::path> handed = write_and_hand_over(*flusher, k.name, 40);
    files.insert(files.end(), handed.begin(), handed.end());

    EXPECT_FALSE(flusher->finish(files)) << k.name;

    EXPECT_EQ(open_descriptors(), before) << k.name;
    for (std::size_t i = 0; i < handed.size(); ++i)
      EXPECT_EQ(slurp(handed[i]), content(i)) << k.name << ": " << handed[i];
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(slurp(files[i]), content(100 + i)) << k.name;
  }
}

TEST_F(FlushTest, AFileThatCannotBeFlushedFailsTheFinish) {
  for (const Kind& k : kKinds) {
    auto flusher = k.make();
    std::vector<fs::path> files = write_and_hand_over(*flusher, k.name, 5);
    files.push_back(tmp / "never-written.bin");

    const std::error_code ec = flusher->finish(files);

    EXPECT_TRUE(sys::is_not_found(ec)) << k.name << ": " << ec.message();
  }
}

// Every file waiting for a thread holds a descriptor, and a process has few
// (1024 by default): writers faster than the flushes wait for them instead.
TEST_F(FlushTest, WritersWaitRatherThanHoldEveryFileOpen) {
  const std::size_t before = open_descriptors();
  std::mutex mu;
  std::size_t most = 0;
  auto flusher = sys::background_flusher(1);
  (void)write_and_hand_over(*flusher, "many", 400, [&] {
    const std::size_t now = open_descriptors();
    std::lock_guard lock(mu);
    most = std::max(most, now);
  });
  EXPECT_FALSE(flusher->finish({}));
  // The queue, the file each thread flushes, and the writers' own.
  EXPECT_LE(most, before + sys::kFlushQueueLimit + 1 + 4);
}

// The run that wanted the files has failed: what is still queued is closed, not
// waited for, and no thread is left behind.
TEST_F(FlushTest, DroppedBeforeItsFinishClosesEveryFile) {
  const std::size_t before = open_descriptors();
  {
    auto flusher = sys::background_flusher(2);
    (void)write_and_hand_over(*flusher, "dropped", 60);
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(slurp(tmp / "dropped-59.bin"), content(59));
}

}  // namespace
}  // namespace morvane
