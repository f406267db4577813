#include "update_http.h"

namespace morvane::launcher::update_http {

// libcurl is built against the distribution's CA bundle, which is the system's store.
void use_system_trust_store(CURL*) {}

}  // namespace morvane::launcher::update_http
