#pragma once
// The process-wide test CA and the server context that presents its leaf certificate.

#include <openssl/ssl.h>

#include <string>

namespace testserver::detail {

struct TlsCredentials {
  std::string ca_pem;
  SSL_CTX* server_ctx = nullptr;  // owned; holds the leaf certificate and its key
};

// Generated on first use; lives until the process ends.
const TlsCredentials& tls_credentials();

}  // namespace testserver::detail
