#include "morvane-release/chunker.h"

#include <array>
#include <bit>

#include <fmt/format.h>

namespace morvane::release {

namespace {

// One random 64-bit value per byte value, from a fixed seed, so that every
// build of every version cuts the same content at the same places.
constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> t{};
  std::uint64_t x = 0x6d6f7276616e6531ULL;
  for (auto& v : t) {
    // splitmix64
    x += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    v = z ^ (z >> 31);
  }
  return t;
}

constexpr std::array<std::uint64_t, 256> kGear = make_gear();

// `bits` one bits at the top of the word. With the hash shifted left once per
// byte, the top bits depend on the last 64 bytes, not just the last few.
constexpr std::uint64_t top_mask(unsigned bits) {
  if (bits == 0) return 0;
  if (bits >= 64) return ~std::uint64_t{0};
  return ~std::uint64_t{0} << (64 - bits);
}

}  // namespace

quillet::Result<void, std::string> check_params(const ChunkParams& p) {
  if (p.min < 1 || p.avg < 64 || p.min > p.avg || p.avg > p.max || p.max > kMaxChunkLimit)
    return quillet::fail(fmt::format(
        "chunk sizes must satisfy 1 <= min <= avg <= max <= {} and avg >= 64 (got {}/{}/{})",
        kMaxChunkLimit, p.min, p.avg, p.max));
  return {};
}

Chunker::Chunker(const ChunkParams& p) : p_(p) {
  const unsigned bits = static_cast<unsigned>(std::bit_width(p.avg) - 1);  // floor(log2(avg))
  mask_small_ = top_mask(bits + 2);
  mask_large_ = top_mask(bits - 2);
}

std::size_t Chunker::cut(const std::uint8_t* data, std::size_t n) const {
  if (n <= p_.min) return n;
  if (n > p_.max) n = p_.max;
  const std::size_t normal = n < p_.avg ? n : p_.avg;
  std::uint64_t h = 0;
  std::size_t i = p_.min;
  for (; i < normal; ++i) {
    h = (h << 1) + kGear[data[i]];
    if ((h & mask_small_) == 0) return i + 1;
  }
  for (; i < n; ++i) {
    h = (h << 1) + kGear[data[i]];
    if ((h & mask_large_) == 0) return i + 1;
  }
  return n;
}

}  // namespace morvane::release
