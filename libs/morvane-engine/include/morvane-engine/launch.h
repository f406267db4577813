#pragma once
// Turning a launch profile into the game's command line.
//
// Placeholders: "{server.address}" and "{server.id}" come from the profile's
// server, "{auth.token}" is the player's sign-in token. The token is put in
// last, in one pass, into the places the profile itself names, so nothing in
// a server value or in the token is ever read as a placeholder, and no error
// message ever holds the token.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-engine/error.h"
#include "morvane-engine/sys.h"
#include "quillet-core/formats.h"

namespace morvane {

inline constexpr std::string_view kTokenPlaceholder = "{auth.token}";

// One argument. Without a token, "{auth.token}" is an unknown placeholder like
// any other; with one (possibly empty) each occurrence becomes the token.
// Errors name the argument as the profile writes it.
CmdResult<std::string> expand_arg(std::string_view arg, const quillet::Server* server,
                                  std::optional<std::string_view> token = std::nullopt);

// The profile's arguments, expanded in order with the profile's server. A
// profile that names a server the channel lacks fails even when no argument
// uses it.
CmdResult<std::vector<std::string>> resolve_profile_args(
    const quillet::Channel& channel, const quillet::LaunchProfile& profile,
    std::optional<std::string_view> token = std::nullopt);

// ["a", "b"]: each argument quoted and escaped, every occurrence of a
// non-empty `secret` shown as "***".
std::string logged_arg_list(const std::vector<std::string>& args, std::string_view secret);

// Starts the manifest's executable from the install root (the engine's
// extended-length root), in its working folder, with the expanded arguments.
// The log line shows every occurrence of `token` (when not empty) as "***".
// The started process belongs to the caller.
CmdResult<sys::ChildProcess> launch_game(const std::filesystem::path& root,
                                         const quillet::Manifest& manifest,
                                         const std::vector<std::string>& args,
                                         std::string_view token);

}  // namespace morvane
