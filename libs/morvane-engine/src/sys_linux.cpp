#include "morvane-engine/error.h"
#include "morvane-engine/sys.h"

namespace morvane::sys {

// On Linux the system category carries errno values.
const char* system_error_code(int number) {
  return errno_error_code(number);
}

}  // namespace morvane::sys
