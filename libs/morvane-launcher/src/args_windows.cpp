/*
 * Takes the arguments from the process's own wide command line, ignoring `argv`, and converts them
 * to UTF-8.
 */
#include <windows.h>
// After windows.h, which it builds on.
#include <shellapi.h>

#include "morvane-launcher/entry.h"
#include "morvane-launcher/wide.h"

namespace morvane::launcher {

std::vector<std::string> collect_args(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) return args;
  for (int i = 0; i < n; ++i) {
    std::wstring_view w(wide[i]);
    auto text = strict_utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
    // An argument with an unpaired surrogate is dropped, so the ones after it move down.
    if (text) args.push_back(std::move(*text));
  }
  ::LocalFree(wide);
  return args;
}

}  // namespace morvane::launcher
