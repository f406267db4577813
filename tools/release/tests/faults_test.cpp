// What each fault switch breaks, and that it breaks nothing else.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "morvane-release/release.h"
#include "quillet-core/hash.h"
#include "release_support.h"
#include "temp_dir.h"

namespace morvane::release {
namespace {

namespace fs = std::filesystem;
using testing::read;
using testing::signature_verifies;

// One finished release as a client would see it: the exact bytes of both documents and their
// signature files, beside the ReleaseInfo that build_release returned. The checks use the bytes
// from disk, so a fault must have reached the files to be noticed.
struct Built {
  fs::path out;
  ReleaseInfo info;
  std::string channel, channel_sig, manifest, manifest_sig;

  // The check compares the key id before the signature itself, so a good signature under an
  // unknown id also counts as unsigned.
  bool channel_signed() const { return signature_verifies(channel, channel_sig, info.key_line); }
  bool manifest_signed() const { return signature_verifies(manifest, manifest_sig, info.key_line); }
  // Hashes the manifest as stored and compares it with the digest in the stored channel. A channel
  // that does not parse counts as a mismatch.
  bool digest_matches() const {
    auto c = quillet::Channel::deserialize(channel);
    return c && c->manifest_sha256 == quillet::sha256_hex(manifest);
  }
  // The reference points into info.manifest, so it must not outlive this Built. An unknown path
  // throws, which ends the test as a failure.
  const quillet::FileEntry& file(std::string_view path) const {
    for (const auto& f : info.manifest.files)
      if (f.path == path) return f;
    throw std::runtime_error("no such file");
  }
};

class FaultsTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;

  // Both inputs are larger than the smallest chunk size, and their different seeds give them
  // different content. The hostile path case relies on their sizes adding up to 3000 + 9000 =
  // 12000.
  void SetUp() override {
    tmp.write("in/Game.exe", testing::random_bytes(3000, 1));
    tmp.write("in/data.pak", testing::random_bytes(9000, 2));
  }

  // Builds the shared input into a folder called `name`. Each case needs its own name, or it would
  // find the chunks and documents of an earlier case in its output.
  Built build(const std::function<void(ReleaseOptions&)>& change, const std::string& name) {
    ReleaseOptions o;
    o.input = tmp / "in";
    o.output = tmp / name;
    o.version = "2.0.0";
    o.chunking = {256, 1024, 4096};
    // Runs after the defaults are set, so a case can override any of them.
    change(o);
    auto r = build_release(o);
    // A failed build is recorded but does not stop here: ASSERT macros need a function that
    // returns void, and this one returns a Built.
    if (!r) ADD_FAILURE() << r.error();
    Built b;
    b.out = o.output;
    if (r) b.info = std::move(r).value();
    b.channel = read(b.out / b.info.channel_file);
    b.channel_sig = read(b.out / (b.info.channel_file + ".sig"));
    b.manifest = read(b.out / b.info.manifest_file);
    b.manifest_sig = read(b.out / (b.info.manifest_file + ".sig"));
    return b;
  }
};

// The key line under another id, for signatures that name an unknown key.
std::string renamed(const std::string& key_line, const std::string& id) {
  // The part from the colon on is kept, so "k1:AAAA" with id "k9" gives "k9:AAAA". A key line
  // without a colon would make substr throw.
  return id + key_line.substr(key_line.find(':'));
}

// Every case is checked for both signatures and the digest, not just for the part it breaks. A
// fault that spreads to another part therefore fails its own case.
TEST_F(FaultsTest, EachSwitchBreaksOnlyItsPart) {
  struct Case {
    const char* name;
    std::function<void(ReleaseOptions&)> change;
    // What stays sound; a switch breaks only its part.
    bool channel_signed = true;
    bool manifest_signed = true;
    bool digest_matches = true;
    // Further checks for this case; null when the three flags say enough.
    std::function<void(const Built&)> more = nullptr;
  };
  const Case cases[] = {
      {.name = "none", .change = [](ReleaseOptions&) {}},
      {.name = "wrong manifest digest",
       .change = [](ReleaseOptions& o) { o.faults.wrong_manifest_digest = true; },
       .digest_matches = false,
       .more =
           [](const Built& b) {
             // The channel signature still has to verify in this case, so the wrong digest must be
             // in place before the channel is signed.
             const auto& d = b.info.channel.manifest_sha256;
             EXPECT_EQ(d.size(), 64u);
             EXPECT_EQ(d.find_first_not_of("0123456789abcdef"), std::string::npos)
                 << "well formed, just not the manifest's";
           }},
      {.name = "bad channel signature",
       .change = [](ReleaseOptions& o) { o.faults.bad_signature = Docs::channel; },
       .channel_signed = false,
       .more = [](const Built& b) { EXPECT_TRUE(b.channel_sig.starts_with("k1:")); }},
      {.name = "bad signatures",
       .change = [](ReleaseOptions& o) { o.faults.bad_signature = Docs::both; },
       .channel_signed = false,
       .manifest_signed = false},
      {.name = "unknown manifest key",
       .change =
           [](ReleaseOptions& o) {
             o.faults.unknown_key = Docs::manifest;
             o.faults.unknown_key_id = "k9";
           },
       .manifest_signed = false,
       .more =
           [](const Built& b) {
             // Giving the public key line the same id makes the signature verify, which shows that
             // the signed bytes and the key are untouched.
             EXPECT_TRUE(
                 signature_verifies(b.manifest, b.manifest_sig, renamed(b.info.key_line, "k9")))
                 << "signed by the right key, only the id is unknown";
           }},
      {.name = "channel changed after signing",
       .change = [](ReleaseOptions& o) { o.faults.changed_after_signing = Docs::channel; },
       .channel_signed = false,
       .more =
           [](const Built& b) {
             EXPECT_TRUE(quillet::Channel::deserialize(b.channel)) << "still a valid channel file";
             // Dropping the last byte restores what was signed, so the change is exactly one byte
             // added at the end.
             EXPECT_TRUE(signature_verifies(b.channel.substr(0, b.channel.size() - 1),
                                            b.channel_sig, b.info.key_line));
           }},
      {.name = "manifest changed after signing",
       .change = [](ReleaseOptions& o) { o.faults.changed_after_signing = Docs::manifest; },
       .manifest_signed = false,
       .more =
           [](const Built& b) {
             // The digest is still expected to match here, so the channel must record the hash of
             // the changed manifest, not of the signed one.
             EXPECT_TRUE(quillet::Manifest::deserialize(b.manifest)) << "still a valid manifest";
           }},
      {.name = "damaged chunk",
       .change = [](ReleaseOptions& o) { o.faults.damage_chunk_of = "data.pak"; },
       .more =
           [](const Built& b) {
             // The damage is expected in the first chunk of the named file.
             const auto& c = b.file("data.pak").chunks.front();
             EXPECT_EQ(b.info.damaged_chunk, c.h);
             // The damaged chunk must still decompress to its full size. Only a check of the
             // content hash can then tell that it is wrong.
             const auto decoded = testing::decode(b.out, c);
             ASSERT_TRUE(decoded) << "still a zstd frame";
             EXPECT_EQ(decoded->size(), c.s);
             EXPECT_NE(quillet::sha256_hex(*decoded), c.h);
             // The manifest has to give the length of the damaged file as stored, or a plain
             // length check would catch the fault before the hash does.
             EXPECT_EQ(read(b.out / chunk_file(c.h)).size(), c.cs) << "cs is the stored length";
             // The other file must be unharmed. The output folder sits beside "in", so "../in"
             // leads back to the input.
             EXPECT_EQ(testing::reassemble(b.out, b.file("Game.exe")),
                       read(b.out / "../in/Game.exe"));
           }},
      {.name = "short chunk",
       .change = [](ReleaseOptions& o) { o.faults.short_chunk_of = "Game.exe"; },
       .more =
           [](const Built& b) {
             const auto& c = b.file("Game.exe").chunks.front();
             EXPECT_EQ(b.info.short_chunk, c.h);
             // The frame decodes without error but yields one byte less than the manifest
             // promises. A decoding error would give an empty string and fail this comparison for
             // any chunk longer than one byte.
             EXPECT_EQ(testing::decode(b.out, c).value_or("").size(), c.s - 1);
             EXPECT_EQ(read(b.out / chunk_file(c.h)).size(), c.cs);
           }},
      {.name = "hostile paths",
       .change =
           [](ReleaseOptions& o) {
             o.faults.hostile_paths = {"../evil.dll", "C:\\x"};
           },
       .more =
           [](const Built& b) {
             const auto m = quillet::Manifest::deserialize(b.manifest);
             ASSERT_TRUE(m);
             // The two real files come first and the two hostile entries follow in the order
             // given, so their indexes are 2 and 3.
             ASSERT_EQ(m->files.size(), 4u);
             EXPECT_EQ(m->files[2].path, "../evil.dll");
             EXPECT_EQ(m->files[3].path, "C:\\x");
             EXPECT_EQ(m->files[3].size, 0u);
             // The hostile entries must add nothing to the total, which stays at 3000 + 9000.
             EXPECT_EQ(m->total_size, 12000u) << "sizes still add up";
           }},
      {.name = "lower sequence",
       .change = [](ReleaseOptions& o) { o.seq = 0; },
       .more =
           [](const Built& b) { EXPECT_EQ(quillet::Channel::deserialize(b.channel)->seq, 0u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the output folder name, so it has to be unique and valid as a file
    // name.
    const Built b = build(c.change, c.name);
    EXPECT_EQ(b.channel_signed(), c.channel_signed);
    EXPECT_EQ(b.manifest_signed(), c.manifest_signed);
    EXPECT_EQ(b.digest_matches(), c.digest_matches);
    if (c.more) c.more(b);
  }
}

}  // namespace
}  // namespace morvane::release
