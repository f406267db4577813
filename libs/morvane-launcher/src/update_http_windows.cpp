#include "update_http.h"

namespace morvane::launcher::update_http {

// With OpenSSL underneath, curl reads the Windows certificate store only when asked.
void use_system_trust_store(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace morvane::launcher::update_http
