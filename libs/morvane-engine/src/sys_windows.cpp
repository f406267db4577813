#include "morvane-engine/error.h"
#include "morvane-engine/sys.h"

namespace morvane::sys {

// On Windows the system category carries GetLastError numbers.
const char* system_error_code(int number) {
  return windows_error_code(number);
}

}  // namespace morvane::sys
