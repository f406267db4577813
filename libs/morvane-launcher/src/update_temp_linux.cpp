#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "morvane-engine/fsutil.h"
#include "morvane-launcher/update_package.h"
#include "quillet-core/error.h"

namespace morvane::launcher {

// mkdtemp makes the folder 0700 under a name nobody could have guessed.
UpdateResult<std::filesystem::path> make_private_temp_dir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec)
    return quillet::fail(fmt::format("no temporary folder: {}", quillet::os_error_message(ec)));
  std::string tmpl = (base / "morvane-update-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr)
    return quillet::fail(fmt::format("failed to create a temporary folder in {}: {}",
                                     path_utf8(base),
                                     quillet::os_error_message({errno, std::generic_category()})));
  return std::filesystem::path(tmpl);
}

}  // namespace morvane::launcher
