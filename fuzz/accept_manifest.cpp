// Manifest acceptance on hostile bytes that carry a genuine signature and the
// right digest, so that the checks after them are reached. A manifest accepted
// must be safe to install: every path a safe relative path, no two files that
// differ only in case, the executable among the files, each file exactly
// covered by its chunks in order and within the chunk limit, and sizes that
// add up without wrapping. Wrong digests and broken signatures never pass.

#include <string>
#include <unordered_set>

#include "fuzz_support.h"
#include "quillet-core/accept.h"
#include "quillet-core/hash.h"
#include "quillet-core/path.h"
#include "quillet-core/text.h"
#include "test_signer.h"

namespace {

bool is_hex64(std::string_view s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool safe_path(std::string_view p) {
  return quillet::validate_rel_path(p).ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const testing_support::TestSigner signer("fz_1", 7);
  static const auto keys = quillet::parse_keys(signer.key_line());
  if (!keys) std::abort();

  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string sig = signer.sign(bytes);
  const std::string digest = quillet::sha256_hex(bytes);
  auto read = quillet::Manifest::deserialize(bytes);
  const std::string version = read ? read->version : "1.4.0";

  auto got = quillet::accept_manifest(bytes, sig, *keys, digest, version);
  if (!got) {
    auto kind = got.error().kind();
    FUZZ_CHECK(
        kind != quillet::CoreErrorKind::BadSignature && kind != quillet::CoreErrorKind::UnknownKey,
        "a genuine signature refused: " + got.error().debug());
    return 0;
  }
  const quillet::Manifest& m = *got;
  FUZZ_CHECK(m.schema == 1 && m.version == version, "schema or version");
  const std::uint32_t max = m.chunking.max;
  FUZZ_CHECK(max >= 1 && max <= 16u * 1024 * 1024, "chunk limit");
  FUZZ_CHECK(safe_path(m.launch.exe), "executable path: " + m.launch.exe);
  FUZZ_CHECK(m.launch.working_dir.empty() || safe_path(m.launch.working_dir),
             "working folder: " + m.launch.working_dir);
  // One "/" or more at its end; what stands before them is a safe path.
  std::string_view base = m.chunk_base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  FUZZ_CHECK(m.chunk_base.empty() || (m.chunk_base.back() == '/' && safe_path(base)),
             "chunk base: " + m.chunk_base);

  std::unordered_set<std::string> lower;
  std::uint64_t total = 0;
  for (const auto& f : m.files) {
    FUZZ_CHECK(safe_path(f.path), "file path: " + f.path);
    FUZZ_CHECK(lower.insert(quillet::lower_full(f.path)).second, "two files alike: " + f.path);
    FUZZ_CHECK(is_hex64(f.sha256), "file digest: " + f.path);
    std::uint64_t end = 0;
    for (const auto& c : f.chunks) {
      FUZZ_CHECK(is_hex64(c.h), "chunk digest in " + f.path);
      FUZZ_CHECK(c.o == end && c.s >= 1 && c.s <= max && c.cs >= 1, "chunk layout of " + f.path);
      FUZZ_CHECK(!__builtin_add_overflow(end, c.s, &end), "chunk end wraps in " + f.path);
    }
    FUZZ_CHECK(end == f.size, "chunks do not cover " + f.path);
    FUZZ_CHECK(!__builtin_add_overflow(total, f.size, &total), "total size wraps");
  }
  FUZZ_CHECK(total == m.total_size, "total size");
  FUZZ_CHECK(lower.count(quillet::lower_full(m.launch.exe)) == 1, "executable not among the files");

  FUZZ_CHECK(!quillet::accept_manifest(bytes, sig, *keys, quillet::sha256_hex("x"), version),
             "accepted under another digest");
  FUZZ_CHECK(!quillet::accept_manifest(bytes, sig, *keys, digest, version + "x"),
             "accepted for another version");
  const std::string forged = signer.sign(std::string(bytes) + " ");
  FUZZ_CHECK(!quillet::accept_manifest(bytes, forged, *keys, digest, version),
             "accepted under the signature of other bytes");
  return 0;
}
