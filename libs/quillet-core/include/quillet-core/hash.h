#pragma once
// Digest texts and the stored form of chunks.
//
// A digest text is the SHA-256 of some bytes as 64 lower-case hexadecimal
// characters; digests are always compared as these texts. A stored chunk is
// one zstd frame of the uncompressed chunk, named by the digest text of the
// uncompressed bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "quillet-core/error.h"
#include "quillet-core/formats.h"
#include "quillet-core/result.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace quillet {

// Lower-case hexadecimal of `n` bytes, high half of each byte first.
std::string hex_lower(const void* data, std::size_t n);

// Incremental SHA-256, for callers that hash in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t n);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest text of everything fed so far; the hasher is done after it.
  std::string finish_hex();

 private:
  EVP_MD_CTX* ctx_;
};

// The digest text of `bytes` (any length, empty included).
std::string sha256_hex(std::string_view bytes);

// The digest text of the whole file, read through one 1 MiB buffer. Other
// programs may read, write and delete the file meanwhile. Errors of the open
// or of a read are the operating system's, unchanged.
Result<std::string, std::error_code> sha256_file(const std::filesystem::path& path);

// Decompresses one stored chunk and proves it against `ref`: exactly `ref.s`
// bytes whose digest text is `ref.h`. `max` is the manifest's chunk limit.
// Fails with BadChunk(ref.h, reason). The stored length is not compared with
// `ref.cs`.
CoreResult<std::string> decode_chunk(std::string_view stored, const ChunkRef& ref,
                                     std::uint32_t max);

}  // namespace quillet
