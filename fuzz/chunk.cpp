// decode_chunk on hostile stored bytes. The input is the stored chunk; the
// reference it is proved against is made from what the zstd library's
// one-shot decoder gets out of the same bytes into a roomy buffer. A chunk
// that decodes there must decode to exactly that content when its reference
// is right, and must be refused when the size, the digest or the limit is
// wrong. Whatever decodes has the size and digest of its reference.
//
// The one-shot decoder is the reference on purpose: the library's streaming
// decoder takes some frames that it refuses (an empty compressed block).

#include <zstd.h>

#include <optional>
#include <string>

#include "fuzz_support.h"
#include "quillet-core/hash.h"

namespace {

constexpr std::size_t kCap = 1 << 20;  // the most content the reference decoder keeps

// The content of `stored`, or none when the library refuses it or it holds
// more than kCap bytes.
std::optional<std::string> reference_decode(std::string_view stored) {
  std::string out(kCap, '\0');
  std::size_t n = ZSTD_decompress(out.data(), out.size(), stored.data(), stored.size());
  if (ZSTD_isError(n)) return std::nullopt;
  out.resize(n);
  return out;
}

quillet::ChunkRef ref_of(std::string_view content) {
  quillet::ChunkRef r;
  r.h = quillet::sha256_hex(content);
  r.s = static_cast<std::uint32_t>(content.size());
  return r;
}

void expect_refused(std::string_view stored, const quillet::ChunkRef& ref, std::uint32_t max,
                    const char* why) {
  auto got = quillet::decode_chunk(stored, ref, max);
  FUZZ_CHECK(!got, why);
  FUZZ_CHECK(got.error().kind() == quillet::CoreErrorKind::BadChunk, got.error().debug());
  FUZZ_CHECK(got.error().text() == ref.h, "the error names another chunk");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stored = fuzz::as_text(data, size);
  const std::uint32_t max = kCap;

  // A reference picked by the input: the last byte as size, a digest of nothing.
  quillet::ChunkRef guess;
  guess.s = size == 0 ? 0 : data[size - 1];
  guess.h = quillet::sha256_hex("");
  if (auto got = quillet::decode_chunk(stored, guess, max)) {
    FUZZ_CHECK(got->size() == guess.s && quillet::sha256_hex(*got) == guess.h,
               "decoded content that does not match its reference");
  }

  auto content = reference_decode(stored);
  if (!content) return 0;
  const quillet::ChunkRef ref = ref_of(*content);
  auto got = quillet::decode_chunk(stored, ref, max);
  FUZZ_CHECK(got, "a chunk with the right reference refused: " + got.error().debug());
  FUZZ_CHECK(*got == *content, "decoded other content than the library");
  FUZZ_CHECK(quillet::decode_chunk(stored, ref, ref.s), "refused with max equal to the size");

  quillet::ChunkRef r = ref;
  r.h[0] = r.h[0] == '0' ? '1' : '0';
  expect_refused(stored, r, max, "accepted with a wrong digest");
  r = ref;
  for (char& c : r.h)
    if (c >= 'a') c = static_cast<char>(c - 32);
  if (r.h != ref.h) expect_refused(stored, r, max, "accepted with an upper-case digest");
  r = ref;
  r.s = ref.s + 1;
  expect_refused(stored, r, max, "accepted with a size one too large");
  if (ref.s > 0) {
    r.s = ref.s - 1;
    expect_refused(stored, r, max, "accepted with a size one too small");
    expect_refused(stored, ref, ref.s - 1, "accepted a size above the limit");
  }
  return 0;
}
