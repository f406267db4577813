/*
 * Turns bytes, files and compressed chunks into lowercase SHA-256 hex and checks chunks against
 * it. Buffers take a one-shot digest and files stream through the incremental Sha256 object; both
 * end in hex_lower, so their results compare as plain strings. OpenSSL failures abort the process,
 * while file errors and bad chunks come back as error results.
 */
#include "quillet-core/hash.h"

#include <openssl/evp.h>
#include <zstd.h>

#include <cstdlib>
#include <memory>

#include "read_file.h"

namespace quillet {

namespace {

// Fetched once: an implicit fetch on every init costs a provider lookup.
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!m) std::abort();
    return m;
  }();
  return md;
}

constexpr std::size_t kFileBuffer = 1 << 20;

}  // namespace

std::string hex_lower(const void* data, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_, sha256_md(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(ctx_);
}

void Sha256::update(const void* data, std::size_t n) {
  if (EVP_DigestUpdate(ctx_, data, n) != 1) std::abort();
}

// Finalises the context, and nothing here initialises it again, so call this once, after the last
// update.
std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx_, digest, &len) != 1) std::abort();
  return hex_lower(digest, len);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, sha256_md(), nullptr) != 1) {
    std::abort();
  }
  return hex_lower(digest, len);
}

Result<std::string, std::error_code> sha256_file(const std::filesystem::path& path) {
  detail::ReadFile file;
  if (auto ec = file.open(path)) return fail(ec);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kFileBuffer]);
  Sha256 hash;
  for (;;) {
    std::size_t got = QTRY(file.read(buf.get(), kFileBuffer));
    if (got == 0) break;
    hash.update(buf.get(), got);
  }
  return hash.finish_hex();
}

CoreResult<std::string> decode_chunk(std::string_view stored, const ChunkRef& ref,
                                     std::uint32_t max) {
  // Checked before the buffer is allocated, so the size named by a chunk reference cannot reserve
  // more than max bytes.
  if (ref.s > max) return fail(CoreError::bad_chunk(ref.h, "размер больше max"));
  std::string out(ref.s, '\0');
  // One context per call: calls run on several threads at once.
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (!dctx) std::abort();
  std::size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), stored.data(), stored.size());
  ZSTD_freeDCtx(dctx);
  if (ZSTD_isError(n)) {
    return fail(CoreError::bad_chunk(ref.h, std::string("zstd: ") + ZSTD_getErrorName(n)));
  }
  // The buffer is exactly ref.s bytes, so longer content already failed inside zstd; this catches
  // shorter content, which would leave zero bytes at the end.
  if (n != ref.s) return fail(CoreError::bad_chunk(ref.h, "длина"));
  // The hash covers the decompressed bytes, and ref.h must be lowercase hex to match.
  if (sha256_hex(out) != ref.h) return fail(CoreError::bad_chunk(ref.h, "sha256"));
  return out;
}

}  // namespace quillet
