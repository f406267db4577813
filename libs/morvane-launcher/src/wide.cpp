/*
 * Converts UTF-16 to UTF-8, giving nullopt if a surrogate has no partner.
 */
#include "morvane-launcher/wide.h"

#include "morvane-engine/process.h"

namespace morvane::launcher {

std::optional<std::string> strict_utf16_to_utf8(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
      // Skip the low half, or the next pass would take it for a lone one.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return sys::utf16_to_utf8(s);
}

}  // namespace morvane::launcher
