#pragma once
// Acceptance of downloaded and cached files: nothing from the content service
// or from the cache is used before it has passed these checks. Each runs its
// checks in a fixed order and returns the first failure.

#include <cstdint>
#include <span>
#include <string_view>

#include "quillet-core/error.h"
#include "quillet-core/formats.h"
#include "quillet-core/keys.h"

namespace quillet {

// A channel file: signature first (the bytes are not read before it
// verifies), then schema 1, `seq` not below `seq_floor`, the channel asked
// for, a lower-case hex `manifest_sha256`, a `manifest` path that is safe both
// as a relative path and as a relative URL, a `version` usable as one file
// name, and a known server for every profile that needs one.
[[nodiscard]] CoreResult<Channel> accept_channel(std::string_view bytes, std::string_view sig_text,
                                                 std::span<const PublicKeyEntry> keys,
                                                 std::string_view channel_name,
                                                 std::uint64_t seq_floor);

// A manifest: signature, the channel's digest of the exact bytes, the
// channel's version, then validate_manifest.
[[nodiscard]] CoreResult<Manifest> accept_manifest(std::string_view bytes,
                                                   std::string_view sig_text,
                                                   std::span<const PublicKeyEntry> keys,
                                                   std::string_view expected_sha256,
                                                   std::string_view expected_version);

// The structural checks of a manifest that has been read: schema, chunking
// bounds, every path, no two files equal in lower case, contiguous chunks
// within limits, sizes that add up, and an executable among the files.
[[nodiscard]] CoreResult<void> validate_manifest(const Manifest& manifest);

}  // namespace quillet
