#pragma once
// The content security policy under which the page runs, in the window and in
// every test.

#include <span>
#include <string>
#include <string_view>

namespace morvane::launcher {

// Where the page's scripts, styles, images and fonts may come from; the IPC
// sources of connect-src are the shell's own, not a network address.
inline constexpr std::string_view kBasePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; connect-src morvane-ipc: http://ipc.localhost";

// The base policy with "script-src 'self'" and the page's script hashes. A
// script-src without 'self' would override default-src and block the page's
// own module.
std::string page_policy(std::span<const std::string> script_hashes);

}  // namespace morvane::launcher
