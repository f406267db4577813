#include <windows.h>

#include <random>
#include <system_error>

#include <fmt/format.h>

#include "morvane-engine/fsutil.h"
#include "morvane-launcher/update_package.h"
#include "quillet-core/error.h"

namespace morvane::launcher {

// A new folder under the user's own temporary folder keeps that folder's access list,
// which only the user, the system and administrators pass. The name is random and the
// folder must not exist yet.
UpdateResult<std::filesystem::path> make_private_temp_dir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec)
    return quillet::fail(fmt::format("no temporary folder: {}", quillet::os_error_message(ec)));
  std::random_device random;
  DWORD last = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto dir = base / fmt::format("morvane-update-{:08x}{:08x}", random(), random());
    if (CreateDirectoryW(dir.c_str(), nullptr)) return dir;
    last = GetLastError();
    if (last != ERROR_ALREADY_EXISTS) break;
  }
  return quillet::fail(
      fmt::format("failed to create a temporary folder in {}: {}", path_utf8(base),
                  quillet::os_error_message({static_cast<int>(last), std::system_category()})));
}

}  // namespace morvane::launcher
