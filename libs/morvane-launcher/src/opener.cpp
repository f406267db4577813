/*
 * Starts the platform's file manager on one target and ignores a failed start.
 */
#include "morvane-launcher/opener.h"

namespace morvane::launcher {

void open_in_file_manager(const std::string& target) {
  (void)start_detached(file_manager_program(), {target});
}

}  // namespace morvane::launcher
