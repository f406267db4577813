/*
 * Decides whether a caller may use the page bridge. A grant names one window, one origin and a
 * list of operations; each check returns a refusal text, or nothing when the call may go on.
 * Origins are compared as plain strings, so both sides need the lower-case form that origin_of
 * produces.
 */
#include "morvane-shell/permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace morvane::launcher {
namespace {

constexpr std::string_view kGranted[] = {op::minimize, op::close,    op::start_dragging,
                                         op::listen,   op::unlisten, op::message};

// The window is tested before the origin, so a caller wrong in both gets the window text.
std::optional<std::string> check_caller(const PermissionGrant& grant, const Caller& caller,
                                        std::string_view what) {
  if (caller.window != grant.window)
    return fmt::format("{} not allowed on window {}", what, caller.window);
  if (caller.origin != grant.origin)
    return fmt::format("{} not allowed from origin {}", what,
                       caller.origin.empty() ? "(none)" : caller.origin);
  return std::nullopt;
}

}  // namespace

PermissionGrant page_permissions(std::string_view origin) {
  return PermissionGrant{kMainWindow, origin, kGranted};
}

std::optional<std::string> check_operation(const PermissionGrant& grant, const Caller& caller,
                                           std::string_view operation) {
  if (auto refused = check_caller(grant, caller, operation)) return refused;
  if (std::find(grant.operations.begin(), grant.operations.end(), operation) ==
      grant.operations.end())
    return fmt::format("{} not allowed", operation);
  return std::nullopt;
}

std::optional<std::string> check_command_caller(const PermissionGrant& grant, const Caller& caller,
                                                std::string_view command) {
  // Commands are checked by caller alone; the name serves the refusal text and is not looked up in
  // the grant.
  return check_caller(grant, caller, fmt::format("command {}", command));
}

std::string origin_of(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || url.substr(colon + 1, 2) != "//") return {};
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // An authority with user information is refused outright, so name@host never passes as host.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  std::string out;
  for (char c : url.substr(0, colon))
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  out += "://";
  for (char c : authority) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace morvane::launcher
