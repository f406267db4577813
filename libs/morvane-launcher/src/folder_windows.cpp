/*
 * Suggests one fixed game folder, whatever the user's environment says.
 */
#include "morvane-launcher/folder_suggestion.h"

namespace morvane::launcher {

std::string folder_suggestion() {
  return "C:\\Games\\Morvane";
}

}  // namespace morvane::launcher
