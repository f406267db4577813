#pragma once
// Unicode text helpers shared by the format checks. All of them are
// independent of the process locale.

#include <string>
#include <string_view>

namespace quillet {

// Code points of UTF-8 text; an ill-formed sequence becomes U+FFFD.
std::u32string utf8_to_u32(std::string_view s);
std::string u32_to_utf8(std::u32string_view s);

// `s` without the characters of the Unicode White_Space property at both ends.
std::string_view trim_white_space(std::string_view s);

// The full Unicode lower-case mapping of UTF-8 text (root locale, so the
// result is the same on every machine).
std::string lower_full(std::string_view s);

// `s` in double quotation marks, escaped the way a string literal is written:
// \" \\ \0 \t \n \r, other non-printable characters and combining marks as
// \u{hex}; everything else, non-ASCII letters included, as it is.
std::string debug_quoted(std::string_view s);

}  // namespace quillet
