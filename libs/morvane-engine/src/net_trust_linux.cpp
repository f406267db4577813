#include "net_trust.h"

namespace morvane::detail {

// libcurl is built against the distribution's CA bundle, which is the system's store.
void use_system_trust_store(CURL*) {}

}  // namespace morvane::detail
