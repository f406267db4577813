#pragma once
// The channel file and the version manifest from the content service, accepted by the
// pack library's rules and cached in the service folder. The cached channel file stands
// in when the service cannot be reached; a cached manifest spares the download while
// the channel still names the same bytes.
//
// Retries and fallbacks are decided by the error's code alone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "morvane-engine/clock.h"
#include "morvane-engine/engine.h"
#include "morvane-engine/error.h"
#include "quillet-core/formats.h"

namespace morvane {

struct FetchedChannel {
  quillet::Channel channel;
  bool offline = false;  // from the cache, because the service could not be reached
};

// Up to 3 attempts, 2 seconds apart, on "E_SIG" and "E_JSON"; the cached channel on
// "E_NET", "E_HTTP" and "E_TIMEOUT"; any other failure at once. An accepted download
// is cached (failures of the cache writes are ignored).
// The retry wait sleeps on `clock`.
CmdResult<FetchedChannel> fetch_channel(const Engine& engine, const Clock& clock = Clock::system());

// The cached channel file when it is still acceptable with `seen_seq` as the floor of
// its sequence number; none otherwise. Logs nothing.
std::optional<quillet::Channel> load_cached_channel(const Engine& engine, std::uint64_t seen_seq);

// The manifest the channel names: the cached copy when it is accepted, else downloaded,
// accepted and cached (a failed cache write fails the load). No retry, no fallback.
CmdResult<quillet::Manifest> load_version_manifest(const Engine& engine,
                                                   const quillet::Channel& channel);

}  // namespace morvane
