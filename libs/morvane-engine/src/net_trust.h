#pragma once
// Where the client finds the system's trusted certificate authorities.

#include <curl/curl.h>

namespace morvane::detail {

// Sets up `easy` to verify servers against the operating system's trust store.
void use_system_trust_store(CURL* easy);

}  // namespace morvane::detail
