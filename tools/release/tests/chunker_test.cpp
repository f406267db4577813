/*
 * Checks the content-defined chunker by cutting whole buffers and examining the resulting sizes.
 * One helper calls the chunker repeatedly until the data runs out, and the tests use its list of
 * lengths to check bounds, coverage, repeatability, average size and independence from position. A
 * final table checks which parameter sets are accepted.
 */
#include "morvane-release/chunker.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "release_support.h"

namespace morvane::release {
namespace {

std::vector<std::size_t> cuts(const Chunker& c, const std::string& data) {
  std::vector<std::size_t> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t n = c.cut(p + at, data.size() - at);
    // A zero length would loop forever; stopping here leaves the sum short, which the coverage
    // test then reports.
    if (n == 0) break;
    out.push_back(n);
    at += n;
  }
  return out;
}

TEST(Chunker, ChunksStayWithinBoundsAndCoverTheData) {
  const ChunkParams p{1024, 4096, 16384};
  const Chunker c(p);
  std::string pattern;
  for (int i = 0; i < 50'000; ++i) pattern += static_cast<char>("abcdefg"[i % 7]);
  struct Case {
    const char* name;
    std::string data;
  };
  // The sizes sit on the edges: 1000 and 1024 bytes can only be one chunk, while 16385 needs at
  // least two. Zeros and the pattern offer the chunker very little variety to cut on.
  const Case cases[] = {
      {"random", testing::random_bytes(1'000'000, 11)},
      {"zeros", std::string(200'000, '\0')},
      {"short pattern", pattern},
      {"shorter than min", testing::random_bytes(1000, 12)},
      {"exactly min", testing::random_bytes(1024, 13)},
      {"one byte more than max", testing::random_bytes(16385, 14)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto sizes = cuts(c, k.data);
    std::size_t sum = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_LE(sizes[i], p.max);
      if (i + 1 < sizes.size()) {
        EXPECT_GE(sizes[i], p.min) << "only the last chunk may be short";
      }
      sum += sizes[i];
    }
    EXPECT_EQ(sum, k.data.size());
    EXPECT_EQ(cuts(c, k.data), sizes) << "the same data cuts the same way";
  }
}

TEST(Chunker, RandomDataAveragesNearTheTarget) {
  const ChunkParams p{1024, 4096, 16384};
  const std::string data = testing::random_bytes(4'000'000, 15);
  // With an average of 4096 the mean must lie between 2867.2 and 6144, which means 652 to 1395
  // chunks for this data.
  const double mean = static_cast<double>(data.size()) / cuts(Chunker(p), data).size();
  EXPECT_GT(mean, p.avg * 0.7);
  EXPECT_LT(mean, p.avg * 1.5);
}

TEST(Chunker, CutsDependOnContentNotOnPosition) {
  // The boundaries inside a block are the same wherever the block starts,
  // once the chunker has found one boundary inside it.
  const Chunker c({256, 1024, 4096});
  const std::string block = testing::random_bytes(100'000, 16);
  auto ends = [&](const std::string& data, std::size_t shift) {
    std::set<std::size_t> out;
    std::size_t at = 0;
    for (std::size_t n : cuts(c, data)) {
      at += n;
      // Ends are converted to offsets within the block, so with a shift of 777 an end at 30,777
      // counts as 30,000. The first 20,000 bytes of the block are ignored to give both runs room
      // to fall into step.
      if (at > shift + 20'000) out.insert(at - shift);
    }
    return out;
  };
  const auto plain = ends(block, 0);
  const auto shifted = ends(testing::random_bytes(777, 17) + block, 777);
  EXPECT_EQ(plain, shifted);
}

TEST(Chunker, ParameterRules) {
  struct Case {
    ChunkParams p;
    bool ok;
  };
  // Equal neighbours are allowed, as in 64/64 and 1/64/64. The rows also pin the limits: a maximum
  // of 16 MiB passes and one byte more fails, a minimum of 0 fails, and an average of 32 fails
  // where 64 passes.
  const Case cases[] = {
      {{64 * 1024, 256 * 1024, 1024 * 1024}, true},
      {{256, 1024, 4096}, true},
      {{1, 64, 64}, true},
      {{64, 64, 16 * 1024 * 1024}, true},
      {{0, 1024, 4096}, false},
      {{2048, 1024, 4096}, false},
      {{256, 8192, 4096}, false},
      {{256, 1024, 16 * 1024 * 1024 + 1}, false},
      {{1, 32, 64}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.p.min << "/" << c.p.avg << "/" << c.p.max);
    EXPECT_EQ(check_params(c.p).ok(), c.ok);
  }
}

}  // namespace
}  // namespace morvane::release
