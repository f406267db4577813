#pragma once
// The page's files, compiled into the program as brotli streams, and the
// content-security hashes of its scripts. Read-only; any thread may read it.
// Nothing is kept decoded: every lookup decodes afresh into its own buffer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::launcher {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/assets/..."
  std::string_view mime;  // the content type the page's build gave it
  std::string_view brotli;
};

// The hashes of one HTML page's own inline scripts.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

class AssetStore {
 public:
  // `entries` sorted by path, byte for byte, without duplicates.
  AssetStore(std::span<const AssetEntry> entries, std::span<const std::string_view> global_hashes,
             std::span<const PageHashes> pages);

  // The decoded bytes of the asset at exactly `path`, or nothing when the path
  // is not in the store or its stream does not decode.
  std::optional<std::string> lookup(std::string_view path) const;
  // The content type of the entry at exactly `path`.
  std::optional<std::string_view> mime(std::string_view path) const;
  // The global hashes followed by those of the HTML page at `path`.
  std::vector<std::string> policy_hashes(std::string_view path) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  const AssetEntry* find(std::string_view path) const;

  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> global_hashes_;
  std::span<const PageHashes> pages_;
};

// The store generated from the page's build output.
const AssetStore& embedded_assets();

// Decodes one brotli stream; nothing when it is damaged or truncated.
std::optional<std::string> brotli_decode(std::string_view stream);

}  // namespace morvane::launcher
