// A release as the engine's own checks see it: a normal one passes them all,
// each fault switch fails the check it is meant for, with its error kind.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "morvane-release/release.h"
#include "quillet-core/accept.h"
#include "quillet-core/hash.h"
#include "quillet-core/keys.h"
#include "quillet-core/path.h"
#include "release_support.h"
#include "temp_dir.h"

namespace morvane::release {
namespace {

namespace fs = std::filesystem;
using quillet::CoreErrorKind;
using testing::read;

// The outcome of one check: none when it passed.
using Outcome = std::optional<CoreErrorKind>;

// Drops the value and keeps only the error kind, so results of different types can be compared
// with one table of expectations.
template <class T>
Outcome outcome(const quillet::CoreResult<T>& r) {
  return r ? Outcome{} : Outcome{r.error().kind()};
}

// GoogleTest builds a new fixture for each test, so each gets its own temporary directory and
// input tree. The cases inside one test share that input and differ in their options and output
// directory.
class ChecksTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;

  void SetUp() override {
    tmp.write("in/VARGA_FIELD/Binaries/Win64/Game.exe", testing::random_bytes(5000, 1));
    tmp.write("in/VARGA_FIELD/Content/data.pak", testing::random_bytes(20'000, 2));
  }

  ReleaseOptions options(const std::string& name) const {
    ReleaseOptions o;
    o.input = tmp / "in";
    o.output = tmp / name;
    o.version = "3.1.0";
    // With a maximum of 4096, the 5000-byte file needs at least two chunks and the 20,000-byte
    // file at least five, so the chunk checks run over files of several chunks.
    o.chunking = {256, 1024, 4096};
    o.servers = {{"eu", "Europe", "203.0.113.1:7777", {}}};
    // The profile's "eu" is the id of the server set above; the two must be changed together.
    o.launch_profiles = {{"vps", "VPS", "eu", {"{server.address}"}}};
    return o;
  }
};

// Runs the engine's checks one by one on each release, independently of each other, so a fault has
// to show up in its own check and leave the others passing.
TEST_F(ChecksTest, EachFaultFailsItsCheck) {
  // A member left empty means that the check must pass, so a case names only what it expects to
  // fail.
  struct Expect {
    Outcome channel_sig = {}, manifest_sig = {}, chunks = {}, paths = {};
    std::string chunk_reason = {};
  };
  struct Case {
    const char* name;
    std::function<void(ReleaseOptions&)> change;
    Expect expect;
  };
  const auto sig = CoreErrorKind::BadSignature;
  const auto key = CoreErrorKind::UnknownKey;
  const auto chunk = CoreErrorKind::BadChunk;
  // Both chunk faults give BadChunk, and only the reason text tells them apart. The hostile path
  // goes down one directory and up two, which ends one level above the root.
  const Case cases[] = {
      {"normal", [](ReleaseOptions&) {}, {}},
      {"bad channel signature",
       [](ReleaseOptions& o) { o.faults.bad_signature = Docs::channel; },
       {sig, {}, {}, {}}},
      {"bad manifest signature",
       [](ReleaseOptions& o) { o.faults.bad_signature = Docs::manifest; },
       {{}, sig, {}, {}}},
      {"unknown key",
       [](ReleaseOptions& o) { o.faults.unknown_key = Docs::both; },
       {key, key, {}, {}}},
      {"channel changed after signing",
       [](ReleaseOptions& o) { o.faults.changed_after_signing = Docs::channel; },
       {sig, {}, {}, {}}},
      {"manifest changed after signing",
       [](ReleaseOptions& o) { o.faults.changed_after_signing = Docs::manifest; },
       {{}, sig, {}, {}}},
      {"damaged chunk",
       [](ReleaseOptions& o) { o.faults.damage_chunk_of = "VARGA_FIELD/Content/data.pak"; },
       {{}, {}, chunk, {}, "sha256"}},
      {"short chunk",
       [](ReleaseOptions& o) { o.faults.short_chunk_of = "VARGA_FIELD/Binaries/Win64/Game.exe"; },
       {{}, {}, chunk, {}, "длина"}},
      {"hostile path",
       [](ReleaseOptions& o) { o.faults.hostile_paths = {"VARGA_FIELD/../../evil.dll"}; },
       {{}, {}, {}, CoreErrorKind::BadPath}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name also names the output directory, which keeps the releases of one loop apart.
    ReleaseOptions o = options(c.name);
    c.change(o);
    auto built = build_release(o);
    ASSERT_TRUE(built) << built.error();
    const ReleaseInfo& info = *built;
    const fs::path& out = o.output;
    // The key list holds just the release's own key line, so a signature under another id is
    // expected to give UnknownKey. The line starting with # also checks that the parser accepts a
    // comment.
    auto keys = quillet::parse_keys("# trusted\n" + info.key_line + "\n");
    ASSERT_TRUE(keys) << keys.error().display();

    EXPECT_EQ(outcome(quillet::verify_signature(read(out / info.channel_file),
                                                read(out / (info.channel_file + ".sig")), *keys)),
              c.expect.channel_sig);
    EXPECT_EQ(outcome(quillet::verify_signature(read(out / info.manifest_file),
                                                read(out / (info.manifest_file + ".sig")), *keys)),
              c.expect.manifest_sig);

    Outcome chunks;
    std::string reason;
    Outcome paths;
    // Walks the manifest returned by build_release, not the file on disk, so this part does not
    // depend on the signature checks above.
    for (const auto& f : info.manifest.files) {
      // Keeps the first bad path: once one is recorded, later files are no longer validated and
      // cannot replace it.
      if (!paths) paths = outcome(quillet::validate_rel_path(f.path));
      for (const auto& ref : f.chunks) {
        auto d =
            quillet::decode_chunk(read(out / chunk_file(ref.h)), ref, info.manifest.chunking.max);
        // Only the first failing chunk sets the kind and the reason. When all chunks decode, both
        // stay empty, which is what the cases without a chunk fault expect.
        if (!d && !chunks) {
          chunks = d.error().kind();
          reason = d.error().reason();
          EXPECT_EQ(d.error().text(), ref.h);
        }
      }
    }
    EXPECT_EQ(chunks, c.expect.chunks);
    EXPECT_EQ(reason, c.expect.chunk_reason);
    EXPECT_EQ(paths, c.expect.paths);
  }
}

// Follows the order of acceptance: the channel first, then the manifest with the name, digest and
// version that the channel supplied. Unlike the test above, a refusal at the first step means the
// second is never tried.
TEST_F(ChecksTest, AcceptanceRefusesEachFault) {
  struct Case {
    const char* name;
    std::function<void(ReleaseOptions&)> change;
    std::uint64_t seq_floor;
    Outcome channel, manifest;  // the manifest is tried only after an accepted channel
  };
  const auto sig = CoreErrorKind::BadSignature;
  const auto key = CoreErrorKind::UnknownKey;
  // The floor itself is still accepted: with a floor of 5, sequence 5 passes and 4 is a rollback.
  // A wrong digest leaves the channel acceptable and shows only when the manifest is compared with
  // it, while a manifest changed after signing must be reported as a bad signature, not as
  // BadManifest.
  const Case cases[] = {
      {"normal", [](ReleaseOptions&) {}, 0, {}, {}},
      {"chunk base and preserve masks",
       [](ReleaseOptions& o) {
         o.chunk_base = "chunks/";
         o.preserve = {"VARGA_FIELD/Saved/**"};
       },
       0,
       {},
       {}},
      {"sequence at the floor", [](ReleaseOptions& o) { o.seq = 5; }, 5, {}, {}},
      {"sequence below the floor",
       [](ReleaseOptions& o) { o.seq = 4; },
       5,
       CoreErrorKind::SeqRollback,
       {}},
      {"wrong manifest digest",
       [](ReleaseOptions& o) { o.faults.wrong_manifest_digest = true; },
       0,
       {},
       CoreErrorKind::BadManifest},
      {"bad channel signature",
       [](ReleaseOptions& o) { o.faults.bad_signature = Docs::channel; },
       0,
       sig,
       {}},
      {"bad manifest signature",
       [](ReleaseOptions& o) { o.faults.bad_signature = Docs::manifest; },
       0,
       {},
       sig},
      {"unknown channel key",
       [](ReleaseOptions& o) { o.faults.unknown_key = Docs::channel; },
       0,
       key,
       {}},
      {"unknown manifest key",
       [](ReleaseOptions& o) { o.faults.unknown_key = Docs::manifest; },
       0,
       {},
       key},
      {"channel changed after signing",
       [](ReleaseOptions& o) { o.faults.changed_after_signing = Docs::channel; },
       0,
       sig,
       {}},
      {"manifest changed after signing",
       [](ReleaseOptions& o) { o.faults.changed_after_signing = Docs::manifest; },
       0,
       {},
       sig},
      {"hostile path",
       [](ReleaseOptions& o) { o.faults.hostile_paths = {"C:/Windows/evil.dll"}; },
       0,
       {},
       CoreErrorKind::BadPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseOptions o = options(c.name);
    c.change(o);
    auto built = build_release(o);
    ASSERT_TRUE(built) << built.error();
    const ReleaseInfo& info = *built;
    const fs::path& out = o.output;
    auto keys = quillet::parse_keys(info.key_line);
    ASSERT_TRUE(keys) << keys.error().display();

    // The channel name comes from the same options that built the release, so a mismatch of names
    // cannot be the cause of a refusal here.
    auto ch = quillet::accept_channel(read(out / info.channel_file),
                                      read(out / (info.channel_file + ".sig")), *keys, o.channel,
                                      c.seq_floor);
    EXPECT_EQ(outcome(ch), c.channel) << (ch ? "" : ch.error().display());
    // After a refusal there is no channel value to read from, so the case ends here and its
    // manifest expectation is not looked at.
    if (!ch) continue;
    EXPECT_EQ(ch->manifest, info.manifest_file);
    // The digest and version are taken from the accepted channel, not from info, so the test
    // exercises the link between the two documents.
    auto m = quillet::accept_manifest(read(out / ch->manifest), read(out / (ch->manifest + ".sig")),
                                      *keys, ch->manifest_sha256, ch->version);
    EXPECT_EQ(outcome(m), c.manifest) << (m ? "" : m.error().display());
  }
}

}  // namespace
}  // namespace morvane::release
