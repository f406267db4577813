// The launcher's data folder on Windows: under LOCALAPPDATA, else under the
// user's temporary folder.

#include <windows.h>

#include <cstdlib>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/sys.h"
#include "morvane-launcher/settings.h"
#include "morvane-launcher/wide.h"

namespace morvane::launcher {

namespace {

std::wstring wide_of(std::string_view s) {
  std::u16string u = sys::utf8_to_utf16(s);
  // Each UTF-16 unit becomes one wchar_t, which is 16 bits wide on Windows; surrogate pairs stay
  // two units.
  return std::wstring(u.begin(), u.end());
}

std::filesystem::path temp_dir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  // Zero is a failure. On success the count leaves out the terminator; when the buffer is too
  // small it is the size needed, which is above MAX_PATH + 1.
  if (n == 0 || n > MAX_PATH + 1) return {};
  return std::filesystem::path(std::wstring(buf, n));
}

}  // namespace

const EnvLookup& process_env() {
  static const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    const wchar_t* v = ::_wgetenv(wide_of(name).c_str());
    if (v == nullptr) return std::nullopt;
    // The view reads the environment's own text, which the conversion below turns into UTF-8
    // before the lambda returns.
    std::wstring_view w(v);
    return strict_utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
  };
  return env;
}

std::filesystem::path app_data_dir(const EnvLookup& env) {
  if (auto local = env("LOCALAPPDATA")) return utf8_path(*local) / "MorvaneLauncher";
  return temp_dir() / "MorvaneLauncher";
}

std::filesystem::path default_game_dir(const EnvLookup& env) {
  if (auto local = env("LOCALAPPDATA")) return utf8_path(*local) / "MorvaneOnline" / "Game";
  // The game does not fall back to the temporary folder as the launcher's data does.
  return std::filesystem::path(L"C:\\Games") / "MorvaneOnline" / "Game";
}

}  // namespace morvane::launcher
