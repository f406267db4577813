/*
 * Builds a short-lived certificate authority in memory, has it sign one server certificate, and
 * loads that certificate with its key into an OpenSSL server context. The first call to
 * tls_credentials() runs the whole chain inside a static Holder, and later calls, like ca_pem(),
 * read the same result. Clients verify the server with the CA's PEM text, while the CA's private
 * key is dropped once the leaf is signed.
 */
#include "tls_credentials.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "morvane-testserver/test_server.h"

namespace testserver {
namespace detail {
namespace {

// Does not return, so callers can use a pointer straight after testing it. abort() runs no
// destructors.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "testserver: %s failed\n", what);
  std::abort();
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

PkeyPtr make_key() {
  // P-256 keys are generated in microseconds, unlike RSA ones.
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) die("key generation");
  return key;
}

// The "hash" value is computed from the public key of `cert`, and "keyid" is read from the subject
// key identifier of `issuer`. Both must therefore be in place before the call.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) die("certificate extension");
  // X509_add_ext stores a copy, so the local extension is still ours to free.
  X509_EXTENSION_free(ext);
}

// `issuer` null: a self-signed CA certificate.
X509Ptr make_cert(EVP_PKEY* key, const char* cn, long serial, X509* issuer, EVP_PKEY* issuer_key) {
  X509Ptr cert(X509_new());
  if (!cert) die("X509_new");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Backdated by an hour, which tolerates a verifier whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Loopback test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // A self-signed certificate names itself as issuer, so its subject must be filled in before this
  // point.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host in the URL against this list; a test that uses another host needs an
    // entry here.
    add_ext(cert.get(), signer, NID_subject_alt_name,
            "IP:127.0.0.1,IP:::1,DNS:localhost,DNS:content.test");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    die("X509_sign");
  }
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || PEM_write_bio_X509(bio, cert) != 1) die("PEM_write_bio_X509");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, hence the copy into a string before the BIO is freed.
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

struct Holder {
  TlsCredentials creds;
  Holder() {
    PkeyPtr ca_key = make_key();
    X509Ptr ca = make_cert(ca_key.get(), "Loopback test CA", 1, nullptr, nullptr);
    PkeyPtr leaf_key = make_key();
    X509Ptr leaf = make_cert(leaf_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get());
    creds.ca_pem = to_pem(ca.get());

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) die("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // The context takes its own references, so `leaf` and `leaf_key` can be released when the
    // constructor ends.
    if (SSL_CTX_use_certificate(ctx, leaf.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, leaf_key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
      die("server certificate");
    }
    // Lets a retried SSL_write pass the same bytes from a different address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    creds.server_ctx = ctx;
  }
  ~Holder() { SSL_CTX_free(creds.server_ctx); }
};

}  // namespace

const TlsCredentials& tls_credentials() {
  // Initialisation of a local static is thread-safe: concurrent first callers wait for one Holder.
  static Holder holder;
  return holder.creds;
}

}  // namespace detail

const std::string& ca_pem() {
  return detail::tls_credentials().ca_pem;
}

}  // namespace testserver
