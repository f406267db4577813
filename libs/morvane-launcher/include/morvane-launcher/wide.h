#pragma once
// UTF-16 text of the Windows API, checked: an unpaired surrogate is no text.

#include <optional>
#include <string>
#include <string_view>

namespace morvane::launcher {

// None when `s` holds an unpaired surrogate.
std::optional<std::string> strict_utf16_to_utf8(std::u16string_view s);

}  // namespace morvane::launcher
