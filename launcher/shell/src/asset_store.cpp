/*
 * Serves files packed into the program as a table of brotli streams. A path is looked up by binary
 * search, and the body is unpacked anew on each lookup, so nothing is cached and the store has no
 * state that changes. Unknown paths and streams that do not decode both come back as an empty
 * optional.
 */
#include "morvane-shell/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace morvane::launcher {

// The store keeps views, not copies, so the three tables must outlive it.
AssetStore::AssetStore(std::span<const AssetEntry> entries,
                       std::span<const std::string_view> global_hashes,
                       std::span<const PageHashes> pages)
    : entries_(entries), global_hashes_(global_hashes), pages_(pages) {}

const AssetEntry* AssetStore::find(std::string_view path) const {
  // The search needs the entries sorted by path in byte order; an unsorted table would make
  // present paths look missing.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> AssetStore::lookup(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (e == nullptr) return std::nullopt;
  return brotli_decode(e->brotli);
}

std::optional<std::string_view> AssetStore::mime(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (e == nullptr) return std::nullopt;
  return e->mime;
}

std::vector<std::string> AssetStore::policy_hashes(std::string_view path) const {
  std::vector<std::string> out(global_hashes_.begin(), global_hashes_.end());
  for (const PageHashes& p : pages_)
    if (p.page == path) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

std::optional<std::string> brotli_decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!st) return std::nullopt;
  std::string out;
  // A guess at the unpacked size; the floor of 64 keeps the later doubling from starting at zero
  // when the stream is empty.
  out.resize(std::max<std::size_t>(stream.size(), 64));
  std::size_t avail_in = stream.size();
  auto* next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t written = 0;
  for (;;) {
    // Both output pointers are worked out anew each round because resize may move the buffer.
    std::size_t avail_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    BrotliDecoderResult r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out,
                                                          &next_out, nullptr);
    written = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what was stored.
      if (avail_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Doubling keeps the bytes already written: a 100-byte stream starts with room for 100, then
      // 200, then 400.
      out.resize(out.size() * 2);
      continue;
    }
    // NEEDS_MORE_INPUT with all input given is a truncated stream.
    return std::nullopt;
  }
}

}  // namespace morvane::launcher
