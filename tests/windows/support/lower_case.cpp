// ICU has no MinGW build here, so the test program lower-cases with Windows' own
// mapping. It differs from the full Unicode mapping only where one character
// becomes several (such as "İ"), which no test here uses.

#include <windows.h>

#include <string>
#include <string_view>

#include "quillet-core/text.h"

namespace quillet {

std::string lower_full(std::string_view s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), wide.data(), n);
  std::wstring lower(wide.size() * 2, L'\0');
  const int m = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), n,
                                lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0);
  lower.resize(static_cast<std::size_t>(m));
  const int k = ::WideCharToMultiByte(CP_UTF8, 0, lower.data(), m, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(k), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, lower.data(), m, out.data(), k, nullptr, nullptr);
  return out;
}

}  // namespace quillet
