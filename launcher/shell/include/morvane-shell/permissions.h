#pragma once
// The shell operations the page may call. One grant: the window "main", only
// for the page of the application's own origin, and only what the page uses.
// The launcher's own commands are not listed: the page may call every command
// the dispatcher knows, but only from that same window and origin.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "morvane-launcher/shell.h"

namespace morvane::launcher {

namespace op {
inline constexpr std::string_view minimize = "window.minimize";
inline constexpr std::string_view close = "window.close";
inline constexpr std::string_view start_dragging = "window.start_dragging";
inline constexpr std::string_view listen = "event.listen";
inline constexpr std::string_view unlisten = "event.unlisten";
inline constexpr std::string_view message = "dialog.message";
}  // namespace op

// The page's origin in the window: our custom scheme, registered secure.
inline constexpr std::string_view kAppScheme = "morvane";
inline constexpr std::string_view kAppOrigin = "morvane://localhost";

struct PermissionGrant {
  std::string_view window;
  std::string_view origin;
  std::span<const std::string_view> operations;
};

// The page's grant for a page served from `origin` (the app origin in the window,
// the test host's own origin in browser tests).
PermissionGrant page_permissions(std::string_view origin);

struct Caller {
  std::string_view window;
  std::string_view origin;  // scheme://host[:port] of the calling page
};

// Nothing when `caller` may run the shell operation `operation`; else the
// shell's refusal text.
std::optional<std::string> check_operation(const PermissionGrant& grant, const Caller& caller,
                                           std::string_view operation);
// Nothing when `caller` may call launcher commands; else the refusal text.
std::optional<std::string> check_command_caller(const PermissionGrant& grant, const Caller& caller,
                                                std::string_view command);

// "scheme://host[:port]" of an absolute URL, lower-cased scheme and host; empty
// when the URL has no authority.
std::string origin_of(std::string_view url);

}  // namespace morvane::launcher
