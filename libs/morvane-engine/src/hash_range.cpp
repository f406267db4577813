// Apart from the other file utilities so that they link without the hashing
// library.

#include <algorithm>

#include "morvane-engine/fsutil.h"
#include "quillet-core/hash.h"

namespace morvane {

std::optional<std::string> hash_range(InputFile& file, std::uint64_t offset, std::uint32_t length) {
  if (file.seek(offset)) return std::nullopt;
  quillet::Sha256 hasher;
  char buf[64 * 1024];
  std::uint32_t left = length;
  while (left > 0) {
    auto got = file.read(buf, std::min<std::size_t>(left, sizeof buf));
    if (!got || *got == 0) return std::nullopt;
    hasher.update(buf, *got);
    left -= static_cast<std::uint32_t>(*got);
  }
  return hasher.finish_hex();
}

}  // namespace morvane
