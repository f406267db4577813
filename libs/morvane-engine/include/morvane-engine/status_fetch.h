#pragma once
// Asking a game server for its status document. Nothing here reports an error
// or logs: a status that cannot be had is simply no status.

#include <chrono>
#include <optional>

#include "morvane-engine/engine.h"
#include "morvane-engine/status.h"
#include "quillet-core/formats.h"

namespace morvane {

inline constexpr std::chrono::milliseconds kStatusFetchLimit{5000};

// A GET of `url` on the engine's client (its time-outs and redirect rule
// apply); none on any failure, on a status outside 200-299, on a body that is
// not a readable Status, or when `limit` passes first.
std::optional<Status> fetch_server_status(const Engine& engine, const Url& url,
                                          std::chrono::milliseconds limit = kStatusFetchLimit);

// The status for a launch profile: only a profile that needs a server has
// one to ask, and only when the channel lists that server with a status URL;
// that URL is joined onto the engine's base URL (a join that fails is no
// status) and fetched within `limit`.
std::optional<Status> fetch_profile_status(const Engine& engine, const quillet::Channel& channel,
                                           const quillet::LaunchProfile& profile,
                                           std::chrono::milliseconds limit = kStatusFetchLimit);

}  // namespace morvane
