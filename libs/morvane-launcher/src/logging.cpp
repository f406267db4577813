#include "morvane-launcher/logging.h"

#include "morvane-launcher/settings.h"

namespace morvane::launcher {

std::filesystem::path logs_dir(const std::filesystem::path& data_dir) {
  return data_dir / "logs";
}

std::filesystem::path logs_dir() {
  return logs_dir(app_data_dir());
}

}  // namespace morvane::launcher
