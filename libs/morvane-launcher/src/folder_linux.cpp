#include <cstdlib>

#include "morvane-launcher/folder_suggestion.h"

namespace morvane::launcher {

// There is no drive C: here; the same folder under the user's home stands in for it.
std::string folder_suggestion() {
  const char* home = std::getenv("HOME");
  std::string base = home != nullptr && *home != '\0' ? home : "/tmp";
  if (base.back() != '/') base += '/';
  return base + "Games/Morvane";
}

}  // namespace morvane::launcher
