/*
 * Checks the SHA-256 helpers against known digests and real files, then feeds decode_chunk stored
 * frames together with references that do or do not match them. The local helpers supply both
 * sides: content makes repeatable text, frame compresses it, and ref_for describes the
 * uncompressed bytes. A refused chunk is checked down to its exact reason, which also pins the
 * order in which decode_chunk looks at size, zstd data, length and digest.
 */
#include "quillet-core/hash.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.h"

using quillet::ChunkRef;
using quillet::CoreErrorKind;
using quillet::decode_chunk;
using quillet::sha256_file;
using quillet::sha256_hex;

namespace {

// Compressible but not trivial content.
std::string content(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps by definition, so a seed gives the same text on each run. The
    // letter comes from bits 16 to 18 because the low bits of such a generator repeat after very
    // few steps.
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>("abcdefgh"[(x >> 16) & 7]);
  }
  return s;
}

// Compresses data into one zstd frame, with or without the content size in its header, and checks
// its own result so that a wrongly built frame shows up here rather than as a puzzling decode
// failure.
std::string frame(const std::string& data, bool with_size = true) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, with_size ? 1 : 0);
  // With this much room a single ZSTD_e_end call can finish the frame; a return value of 0
  // confirms that nothing is left to flush.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  ZSTD_inBuffer ib{data.data(), data.size(), 0};
  // Streaming without a pledged size leaves the size out of the header.
  if (with_size) ZSTD_CCtx_setPledgedSrcSize(cctx, data.size());
  std::size_t left = ZSTD_compressStream2(cctx, &ob, &ib, ZSTD_e_end);
  EXPECT_EQ(left, 0u);
  ZSTD_freeCCtx(cctx);
  // The bound is larger than the frame, and leftover zero bytes would become part of the stored
  // chunk.
  out.resize(ob.pos);
  EXPECT_EQ(ZSTD_getFrameContentSize(out.data(), out.size()),
            with_size ? data.size() : ZSTD_CONTENTSIZE_UNKNOWN);
  return out;
}

// Takes the wording from the linked zstd, so the expected text follows the library.
std::string zstd_error(ZSTD_ErrorCode code) {
  return std::string("zstd: ") + ZSTD_getErrorString(code);
}

// The digest and length describe the uncompressed bytes. The last field, cs, stays 0 unless a test
// sets it, and decoding is still expected to work.
ChunkRef ref_for(const std::string& data, std::uint32_t cs = 0) {
  return ChunkRef{sha256_hex(data), 0, static_cast<std::uint32_t>(data.size()), cs};
}

// The cast to unsigned char matters because std::toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

TEST(Sha256, DigestText) {
  struct Case {
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.bytes), c.hex);
    quillet::Sha256 pieces;
    // 4093 is 63 blocks of 64 bytes plus 61, so pieces end inside a SHA-256 block and the hasher
    // must carry the rest over. For the empty input the loop never runs, and finishing without an
    // update must still give the empty digest.
    for (std::size_t i = 0; i < c.bytes.size(); i += 4093) {
      pieces.update(std::string_view(c.bytes).substr(i, 4093));
    }
    EXPECT_EQ(pieces.finish_hex(), c.hex);
  }
  // The length is passed explicitly because the bytes start with a NUL.
  EXPECT_EQ(quillet::hex_lower("\x00\x0f\xf0\xff", 4), "000ff0ff");
}

TEST(Sha256, FileMatchesBytesAcrossBufferBoundaries) {
  testing_support::TempDir dir;
  // The sizes sit one below, at and one above 1048576, then past three times that, so a short last
  // read and an exact fit are both covered.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1048575}, std::size_t{1048576},
                        std::size_t{1048577}, std::size_t{3 * 1048576 + 5}}) {
    const std::string data = content(n, static_cast<unsigned>(n));
    auto path = dir.write("f" + std::to_string(n), data);
    auto r = sha256_file(path);
    ASSERT_TRUE(r.ok()) << n << ": " << r.error().message();
    EXPECT_EQ(*r, sha256_hex(data)) << n;
  }
}

TEST(Sha256, FileErrorsAreTheSystems) {
  testing_support::TempDir dir;
  auto missing = sha256_file(dir / "absent.bin");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // Opening a folder works; reading it fails, and that read error comes back.
  auto folder = sha256_file(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), std::errc::is_a_directory);
}

TEST(DecodeChunk, ProvesContentAgainstItsReference) {
  const std::string data = content(5000);
  const std::string shorter = data.substr(0, 4999);
  const std::string longer = data + "x";
  const ChunkRef ref = ref_for(data);
  ChunkRef upper_h = ref;
  upper_h.h = upper(ref.h);
  ChunkRef over = ref;
  over.s = 5001;
  std::string truncated = frame(data);
  truncated.pop_back();

  struct Case {
    const char* name;
    std::string stored;
    ChunkRef ref;
    std::uint32_t max;
    const char* reason;  // null: decodes to `data`
  };
  // Uncompressed bytes with s = 5001 and max = 5000 must report the size, not a zstd error, so s
  // is compared before decompression. A cs of 7 does not stop decoding. The digest comparison is
  // case-sensitive, since upper-case hex of the right hash is refused.
  const Case cases[] = {
      {"s equal to max", frame(data), ref, 5000, nullptr},
      {"no content size in the header", frame(data, false), ref, 16777216, nullptr},
      {"stored length differs from cs", frame(data), ref_for(data, 7), 5000, nullptr},
      {"s over max, bytes not even zstd", data, over, 5000, "размер больше max"},
      {"content one byte short", frame(shorter), ref, 5000, "длина"},
      {"content one byte short, no size", frame(shorter, false), ref, 5000, "длина"},
      {"empty stored bytes", "", ref, 5000, "длина"},
      {"hash in upper case", frame(data), upper_h, 5000, "sha256"},
      {"other content of the same length", frame(content(5000, 9)), ref, 5000, "sha256"},
  };
  for (const auto& c : cases) {
    auto r = decode_chunk(c.stored, c.ref, c.max);
    if (!c.reason) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().display();
      EXPECT_EQ(*r, data) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind(), CoreErrorKind::BadChunk) << c.name;
    EXPECT_EQ(r.error().text(), c.ref.h) << c.name;
    EXPECT_EQ(r.error().reason(), c.reason) << c.name;
  }

  struct ZstdCase {
    const char* name;
    std::string stored;
    ZSTD_ErrorCode code;
  };
  // Output room ends at 5000 bytes, which is both s and max here, so a frame holding 5001 bytes
  // fails inside zstd instead of reaching the length comparison.
  const ZstdCase zcases[] = {
      {"content one byte long", frame(longer), ZSTD_error_dstSize_tooSmall},
      {"content one byte long, no size", frame(longer, false), ZSTD_error_dstSize_tooSmall},
      {"the uncompressed chunk itself", data, ZSTD_error_prefix_unknown},
      {"cut frame", truncated, ZSTD_error_srcSize_wrong},
  };
  for (const auto& c : zcases) {
    auto r = decode_chunk(c.stored, ref, 5000);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().reason(), zstd_error(c.code)) << c.name;
    EXPECT_EQ(r.error().display(), "чанк " + ref.h + " повреждён: " + zstd_error(c.code));
  }
}

TEST(DecodeChunk, EmptyChunkIsNotRefusedHere) {
  auto r = decode_chunk(frame(""), ref_for(""), 1);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_TRUE(r->empty());
}

// Frames made by the command-line tool: from a file (size in the header) and
// from a pipe (no size in the header).
TEST(DecodeChunk, DecodesFramesOfTheCommandLineTool) {
  testing_support::TempDir dir;
  const std::string data = content(700000, 3) + std::string(300000, 'z');
  auto in = dir.write("chunk.bin", data);
  auto sized = dir / "sized.zst", piped = dir / "piped.zst";
  // Joining the commands with && makes a failure of either one show in the exit status. The test
  // needs the zstd tool on the PATH.
  std::string cmd = "zstd -q -c '" + in.string() + "' > '" + sized.string() +
                    "' && zstd -q -c < '" + in.string() + "' > '" + piped.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const auto& p : {sized, piped}) {
    std::string stored = testing_support::TempDir::read(p);
    auto r =
        decode_chunk(stored, ref_for(data, static_cast<std::uint32_t>(stored.size())), 1048576);
    ASSERT_TRUE(r.ok()) << p << ": " << r.error().display();
    EXPECT_EQ(*r, data);
  }
  // The temporary string lives until the end of the full expression, so the pointer stays valid
  // during the call.
  EXPECT_EQ(ZSTD_getFrameContentSize(testing_support::TempDir::read(piped).data(), 18),
            ZSTD_CONTENTSIZE_UNKNOWN);
}
