#pragma once
// Small text helpers of the launcher.

#include <string_view>

namespace morvane::launcher {

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view s);
// Whether every byte is below 0x80; true for the empty text.
bool is_ascii(std::string_view s);

}  // namespace morvane::launcher
