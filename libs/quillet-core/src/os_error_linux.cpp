/*
 * Returns the standard library's own text for the error code, unchanged.
 */
#include "quillet-core/error.h"

namespace quillet {

std::string os_error_message(const std::error_code& ec) {
  return ec.message();
}

}  // namespace quillet
