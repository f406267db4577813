#pragma once
// Content-defined chunking with a gear rolling hash and normalised cut
// conditions: a stricter mask before the average size and a looser one after
// it, so chunk sizes cluster around the average. Cut points depend only on
// nearby bytes, so an edit in a file moves the boundaries around it and
// leaves the chunks further away unchanged.

#include <cstddef>
#include <cstdint>
#include <string>

#include "quillet-core/result.h"

namespace morvane::release {

struct ChunkParams {
  std::uint32_t min = 64 * 1024;
  std::uint32_t avg = 256 * 1024;
  std::uint32_t max = 1024 * 1024;
};

// The largest chunk a manifest may declare.
inline constexpr std::uint32_t kMaxChunkLimit = 16 * 1024 * 1024;

// 1 <= min <= avg <= max <= 16 MiB and avg >= 64.
quillet::Result<void, std::string> check_params(const ChunkParams& p);

class Chunker {
 public:
  // `p` must have passed check_params.
  explicit Chunker(const ChunkParams& p);

  // Length of the chunk that starts at data[0]. `data` holds at least `max`
  // bytes, or everything that is left of the file; the result is at most `n`.
  std::size_t cut(const std::uint8_t* data, std::size_t n) const;

  const ChunkParams& params() const { return p_; }

 private:
  ChunkParams p_;
  std::uint64_t mask_small_;  // before the average: cuts less often
  std::uint64_t mask_large_;  // after it: cuts more often
};

}  // namespace morvane::release
