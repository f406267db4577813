#pragma once
// How the shell answers a request of the page for one of its own files.

#include <optional>
#include <string>
#include <string_view>

#include "morvane-shell/asset_store.h"

namespace morvane::launcher {

struct ResolvedAsset {
  std::string path;  // the store entry that answers
  std::string mime;
  std::string body;
  // The content security policy header, for ".html" answers only.
  std::optional<std::string> policy;
};

// Trailing "/" dropped, percent-decoded, leading "/" dropped, empty meaning
// "index.html"; then the path, path + ".html", path + "/index.html" and at last
// "/index.html" are looked up. Nothing only when the store has no "/index.html".
std::optional<ResolvedAsset> resolve_asset(const AssetStore& store, std::string_view request_path);

// Valid "%XX" escapes decoded; a "%" that starts none is kept as it is.
std::string percent_decode(std::string_view s);

}  // namespace morvane::launcher
