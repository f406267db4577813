#pragma once
// The rule every relative path from a channel file, a manifest or the install
// state obeys before it is joined to the install root.

#include <string_view>

#include "quillet-core/error.h"

namespace quillet {

// Success, or BadPath with the quoted path, ": " and the first reason found.
[[nodiscard]] CoreResult<void> validate_rel_path(std::string_view path);

}  // namespace quillet
