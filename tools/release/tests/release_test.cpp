/*
 * Builds releases from small generated game folders and reads the output back to check it against
 * the input. A test fills the input with put, adjusts the shared opts, calls build and then
 * inspects the returned ReleaseInfo or the files on disk. The output folder is shared by all
 * builds within a test unless it changes opts.output, so later builds find the chunks of earlier
 * ones. Several tests depend on that to count what is stored anew. Refused options call
 * build_release directly, because build reports a refusal as a test failure.
 */
#include "morvane-release/release.h"
#include "quillet-core/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "release_support.h"
#include "temp_dir.h"

namespace morvane::release {
namespace {

namespace fs = std::filesystem;
using testing::random_bytes;
using testing::read;

// A new fixture with its own temporary folder is made for each test, so nothing carries over
// between tests.
class ReleaseTest : public ::testing::Test {
 protected:
  // Must stay the first member: `in` and `out` are initialised from it, and members are
  // initialised in the order of their declaration.
  testing_support::TempDir tmp;
  fs::path in = tmp / "in";
  fs::path out = tmp / "out";
  ReleaseOptions opts;

  // The tiny chunk sizes let a few kilobytes of input produce several chunks. The publication time
  // is fixed so that it can be compared exactly.
  void SetUp() override {
    fs::create_directories(in);
    opts.input = in;
    opts.output = out;
    opts.version = "1.0.0";
    opts.chunking = {256, 1024, 4096};
    opts.published_at = "2026-01-02T03:04:05Z";
  }

  // Writes or replaces an input file. The owner's exec bit is removed when `exec` is false, not
  // just left alone, so the result does not depend on the umask or on an earlier file of the same
  // name.
  void put(const std::string& rel, const std::string& bytes, bool exec = false) {
    const fs::path p = tmp.write("in/" + rel, bytes);
    fs::permissions(p, fs::perms::owner_exec,
                    exec ? fs::perm_options::add : fs::perm_options::remove);
  }

  // Builds with opts as they are at the time of the call. On failure it records the error and
  // returns an empty ReleaseInfo, so the caller goes on and may report follow-up failures.
  ReleaseInfo build() {
    auto r = build_release(opts);
    if (!r) ADD_FAILURE() << r.error();
    return r ? std::move(r).value() : ReleaseInfo{};
  }

  // Parses the manifest from disk rather than using info.manifest, so what was written is tested
  // too. It reads from `out`, so it does not suit a test that has changed opts.output.
  quillet::Manifest read_manifest(const ReleaseInfo& info) {
    auto m = quillet::Manifest::deserialize(read(out / info.manifest_file));
    if (!m) ADD_FAILURE() << m.error().to_string();
    return m ? std::move(m).value() : quillet::Manifest{};
  }
};

TEST_F(ReleaseTest, ReadsBackAndReassemblesByteExactly) {
  // Random bytes make repeated chunks very unlikely and hardly compress. With chunks of at most
  // 4096 bytes, 50,000 bytes need at least 13 of them, which the count near the end of this test
  // relies on.
  const std::string big = random_bytes(50'000, 1);
  put("VARGA_FIELD/Binaries/Win64/Game.exe", random_bytes(3000, 2), true);
  put("VARGA_FIELD/Content/Paks/data.pak", big);
  put("VARGA_FIELD/Content/Paks/tiny.txt", "x");
  put("empty.dat", "");
  put("Файлы/readme.txt", std::string(5000, 'a'));  // compressible, non-ASCII path

  opts.channel = "beta";
  opts.seq = 7;
  opts.min_launcher = "0.3.0";
  opts.notes = "Что нового";
  // The second server's empty last field is a missing status, which must come back as nullopt.
  opts.servers = {{"eu", "Europe", "203.0.113.1:7777", "status/eu.json"},
                  {"ru", "Moscow", "m:1", {}}};
  opts.launch_profiles = {{"vps", "VPS", "eu", {"-connect", "{server.address}"}},
                          {"offline", "Offline", {}, {}}};
  opts.build = {"ci", "2026-01-01", "5.3", "Shipping", "Win64"};
  opts.preserve = {"VARGA_FIELD/Saved/**", "*.ini"};
  opts.working_dir = "VARGA_FIELD/Binaries/Win64";
  const ReleaseInfo info = build();

  // Channel: where the engine looks, every option carried over.
  EXPECT_EQ(info.channel_file, "channels/beta.json");
  const std::string channel_bytes = read(out / "channels/beta.json");
  auto ch = quillet::Channel::deserialize(channel_bytes);
  ASSERT_TRUE(ch) << ch.error().to_string();
  EXPECT_EQ(ch->schema, 1u);
  EXPECT_EQ(ch->channel, "beta");
  EXPECT_EQ(ch->seq, 7u);
  EXPECT_EQ(ch->version, "1.0.0");
  EXPECT_EQ(ch->manifest, "manifests/1.0.0.json");
  EXPECT_EQ(ch->published_at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(ch->min_launcher, "0.3.0");
  EXPECT_EQ(ch->notes, "Что нового");
  ASSERT_EQ(ch->servers.size(), 2u);
  EXPECT_EQ(ch->servers[0].status, std::optional<std::string>("status/eu.json"));
  EXPECT_EQ(ch->servers[1].status, std::nullopt);
  EXPECT_EQ(ch->servers[1].address, "m:1");
  ASSERT_EQ(ch->launch_profiles.size(), 2u);
  EXPECT_EQ(ch->launch_profiles[0].needs_server, std::optional<std::string>("eu"));
  EXPECT_EQ(ch->launch_profiles[0].args,
            (std::vector<std::string>{"-connect", "{server.address}"}));
  EXPECT_EQ(ch->launch_profiles[1].needs_server, std::nullopt);

  // The digest is of the manifest's exact bytes.
  const std::string manifest_bytes = read(out / ch->manifest);
  // Hashes the file as read, since parsing and writing it again could change the bytes.
  EXPECT_EQ(ch->manifest_sha256, quillet::sha256_hex(manifest_bytes));
  EXPECT_EQ(info.manifest_sha256, ch->manifest_sha256);

  const quillet::Manifest m = read_manifest(info);
  EXPECT_EQ(m.schema, 1u);
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.build.ue, "5.3");
  EXPECT_EQ(m.build.platform, "Win64");
  EXPECT_EQ(m.chunking.min, 256u);
  EXPECT_EQ(m.chunking.avg, 1024u);
  EXPECT_EQ(m.chunking.max, 4096u);
  // opts.exe is not set in this test, so the builder has to find the executable itself.
  EXPECT_EQ(m.launch.exe, "VARGA_FIELD/Binaries/Win64/Game.exe");
  EXPECT_EQ(m.launch.working_dir, "VARGA_FIELD/Binaries/Win64");
  EXPECT_EQ(m.preserve, opts.preserve);

  // Files in byte order of their paths, each whole and exact.
  std::vector<std::string> paths;
  std::uint64_t total = 0;
  for (const auto& f : m.files) {
    SCOPED_TRACE(f.path);
    paths.push_back(f.path);
    // The manifest path is used as it stands below the input folder, so it must be relative to
    // that folder.
    const std::string content = read(in / fs::path(f.path));
    EXPECT_EQ(f.size, content.size());
    EXPECT_EQ(f.sha256, quillet::sha256_hex(content));
    // Game.exe is the one file put with the exec bit, so the ending tells which flag to expect.
    EXPECT_EQ(f.exec, f.path.ends_with(".exe"));
    // Running sum of the chunk sizes. Comparing it with each chunk's offset shows that chunks are
    // listed in order with no gap or overlap, and after the loop it must equal the file size.
    std::uint64_t offset = 0;
    for (const auto& c : f.chunks) {
      EXPECT_EQ(c.o, offset);
      EXPECT_GE(c.s, 1u);
      EXPECT_LE(c.s, m.chunking.max);
      const std::string stored = read(out / chunk_file(c.h));
      EXPECT_EQ(c.cs, stored.size());
      // The frame header has to record the decompressed size. ZSTD_getFrameContentSize returns a
      // special huge value when it does not, which would fail here.
      EXPECT_EQ(ZSTD_getFrameContentSize(stored.data(), stored.size()), c.s);
      EXPECT_EQ(ZSTD_findFrameCompressedSize(stored.data(), stored.size()), stored.size())
          << "one frame, nothing after it";
      // A chunk is named by the hash of its decompressed content, not of its stored bytes. A chunk
      // that cannot be decoded is hashed as an empty string and fails the comparison.
      EXPECT_EQ(quillet::sha256_hex(testing::decode(out, c).value_or("")), c.h);
      offset += c.s;
    }
    EXPECT_EQ(offset, f.size);
    EXPECT_EQ(testing::reassemble(out, f), content);
    total += f.size;
  }
  // The order compares bytes and ignores any locale: 'V' is 0x56, 'e' is 0x65, and the Cyrillic
  // name starts with 0xD0 in UTF-8, so it comes last.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "VARGA_FIELD/Binaries/Win64/Game.exe", "VARGA_FIELD/Content/Paks/data.pak",
                       "VARGA_FIELD/Content/Paks/tiny.txt", "empty.dat", "Файлы/readme.txt"}));
  EXPECT_EQ(m.total_size, total);
  // Index 3 is empty.dat, which is listed in the manifest but has no chunk at all.
  EXPECT_TRUE(m.files[3].chunks.empty());
  EXPECT_GT(m.files[1].chunks.size(), 10u) << "a large file is cut into many chunks";
  EXPECT_LT(read(out / chunk_file(m.files[4].chunks[0].h)).size(), 1000u)
      << "chunks are compressed";
}

TEST_F(ReleaseTest, SignaturesVerifyAgainstThePublicKeyLine) {
  put("Game.exe", "MZ");
  opts.key = test_key("release_2", 3);
  const ReleaseInfo info = build();
  EXPECT_EQ(info.key_line, opts.key.key_line());
  ASSERT_TRUE(info.key_line.starts_with("release_2:"));
  // A 32-byte public key takes 44 base64 characters, padding included.
  EXPECT_EQ(info.key_line.size(), std::string("release_2:").size() + 44);

  for (const std::string& doc : {info.channel_file, info.manifest_file}) {
    SCOPED_TRACE(doc);
    const std::string bytes = read(out / doc);
    const std::string sig = read(out / (doc + ".sig"));
    EXPECT_TRUE(sig.starts_with("release_2:"));
    // A 64-byte signature takes 88 base64 characters, and the file ends in one line feed.
    EXPECT_EQ(sig.size(), std::string("release_2:").size() + 88 + 1)
        << "88 characters and a line feed";
    EXPECT_TRUE(testing::signature_verifies(bytes, sig, info.key_line));
    // One added space must break the signature, so it covers the exact bytes of the document.
    EXPECT_FALSE(testing::signature_verifies(bytes + " ", sig, info.key_line));
    // This key has the same id but a different key number, so the check gets past the id and fails
    // on the signature itself.
    EXPECT_FALSE(testing::signature_verifies(bytes, sig, test_key("release_2", 4).key_line()));
  }
}

// The three files separate the sources of the flag: a.exe has the mode bit, c.dat is named in
// exec_paths, and b.sh is only the launch executable.
TEST_F(ReleaseTest, ExecFlagsFromModeOrOption) {
  put("a.exe", "a", true);
  put("b.sh", "b");
  put("c.dat", "c");
  opts.exe = "b.sh";
  opts.exec_paths = {"c.dat"};
  {
    const ReleaseInfo info = build();
    ASSERT_EQ(info.manifest.files.size(), 3u);
    EXPECT_TRUE(info.manifest.files[0].exec);
    // Being the launch executable does not set the flag by itself.
    EXPECT_FALSE(info.manifest.files[1].exec);
    EXPECT_TRUE(info.manifest.files[2].exec);
    EXPECT_EQ(read_manifest(info).launch.exe, "b.sh");
  }
  // With the mode ignored, a.exe loses its flag although its bit on disk is unchanged, and c.dat
  // keeps the one it got from exec_paths.
  opts.exec_from_mode = false;
  const ReleaseInfo info = build();
  EXPECT_FALSE(info.manifest.files[0].exec);
  EXPECT_TRUE(info.manifest.files[2].exec);
}

// The same block occurs four times in three files. If it is cut into n chunks, the manifest has
// about 4n references to little more than n distinct chunks, the extra ones lying around the seam
// inside twice.pak.
TEST_F(ReleaseTest, IdenticalContentIsStoredOnce) {
  const std::string block = random_bytes(20'000, 3);
  put("a.pak", block);
  put("copy/a.pak", block);
  put("twice.pak", block + block);
  const ReleaseInfo info = build();

  std::set<std::string> refs;
  std::size_t ref_count = 0;
  for (const auto& f : info.manifest.files)
    for (const auto& c : f.chunks) {
      refs.insert(c.h);
      ++ref_count;
    }
  EXPECT_EQ(info.chunks, refs.size());
  // The store starts out empty, so each distinct chunk has to be written once.
  EXPECT_EQ(info.chunks_written, refs.size());
  EXPECT_LT(refs.size(), ref_count / 2) << "the copies add hardly any chunks";
  std::size_t stored = 0;
  // Counts the files on disk as well, since a temporary file left behind would not show in the
  // returned numbers.
  for (const auto& e : fs::recursive_directory_iterator(out / "chunks"))
    if (e.is_regular_file()) ++stored;
  EXPECT_EQ(stored, refs.size()) << "one file per distinct chunk, no leftovers";
}

// Two versions are built into one output folder. The second may add to the store, but it must
// leave everything that the first one needs.
TEST_F(ReleaseTest, VersionsShareTheStoreAndTheChannelNamesTheLast) {
  put("VARGA_FIELD/data.pak", random_bytes(40'000, 4));
  put("Game.exe", "v1");
  const ReleaseInfo v1 = build();

  put("Game.exe", "v2");
  opts.version = "1.1.0";
  opts.seq = 2;
  const ReleaseInfo v2 = build();
  // Two bytes are below the minimum of 256, so the executable is a single chunk. The chunks of
  // data.pak are already stored and must not be counted as written.
  EXPECT_EQ(v2.chunks_written, 1u) << "only the changed executable is new";
  EXPECT_EQ(v2.manifest_file, "manifests/1.1.0.json");

  // No channel is set in the options, so this is the default channel. Its file now has to describe
  // the second version.
  auto ch = quillet::Channel::deserialize(read(out / "channels/test.json"));
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->version, "1.1.0");
  EXPECT_EQ(ch->seq, 2u);
  EXPECT_EQ(ch->manifest_sha256, quillet::sha256_hex(read(out / v2.manifest_file)));

  // The older version is still complete and still signed.
  const quillet::Manifest m1 = read_manifest(v1);
  const std::string m1_bytes = read(out / v1.manifest_file);
  EXPECT_TRUE(
      testing::signature_verifies(m1_bytes, read(out / (v1.manifest_file + ".sig")), v1.key_line));
  for (const auto& f : m1.files) {
    SCOPED_TRACE(f.path);
    // The input folder now holds "v2", so the old content of Game.exe is given here as a literal.
    // The other file has not changed and can be read from the input.
    EXPECT_EQ(f.path == "Game.exe" ? std::string("v1") : read(in / f.path),
              testing::reassemble(out, f));
  }
  // Both versions have the same set of paths in the same order, so one index names the same file
  // in both manifests.
  for (std::size_t i = 0; i < m1.files.size(); ++i)
    if (m1.files[i].path != "Game.exe") {
      // Must stop the test on a difference, as the loop below uses one index for both chunk lists.
      ASSERT_EQ(m1.files[i].chunks.size(), v2.manifest.files[i].chunks.size());
      for (std::size_t k = 0; k < m1.files[i].chunks.size(); ++k) {
        EXPECT_EQ(m1.files[i].chunks[k].h, v2.manifest.files[i].chunks[k].h);
        // The second build does not write these chunks again, yet it still has to record the right
        // stored length for them.
        EXPECT_EQ(m1.files[i].chunks[k].cs, v2.manifest.files[i].chunks[k].cs);
      }
    }
}

// The point of content-defined chunking: an edit changes the chunks around
// it, not everything after it.
TEST_F(ReleaseTest, LocalEditChangesOnlyNearbyChunks) {
  const std::string base = random_bytes(400'000, 5);  // about 400 chunks
  struct Case {
    const char* name;
    std::string edited;
  };
  // The edits in the middle are made at byte 200,000, far from both ends of the file.
  const std::size_t mid = base.size() / 2;
  const Case cases[] = {
      {"insert in the middle", base.substr(0, mid) + random_bytes(100, 6) + base.substr(mid)},
      {"delete in the middle", base.substr(0, mid) + base.substr(mid + 100)},
      {"overwrite in the middle",
       base.substr(0, mid) + std::string(10, 'z') + base.substr(mid + 10)},
      {"one byte in front", "!" + base},
  };
  put("data.pak", base);
  const ReleaseInfo before = build();
  std::set<std::string> old;
  for (const auto& c : before.manifest.files[0].chunks) old.insert(c.h);
  // At an average near 1024 bytes about 390 chunks are expected. The check keeps the limit of 3
  // below meaningful, since a file of a few chunks could pass it even if nearly all of them
  // changed.
  ASSERT_GT(old.size(), 200u);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every edit starts from `base`, not from the edit before it, and replaces the file in the
    // input folder.
    put("data.pak", c.edited);
    // `c` has to be a reference for this subtraction to give the index: the cases become edit-0 to
    // edit-3, each with its own manifest.
    opts.version = std::string("edit-") + std::to_string(&c - cases);
    const ReleaseInfo after = build();
    std::size_t fresh = 0;
    // Adds 1 for a chunk that the unedited file did not have. Boundaries depend on nearby content,
    // so they line up again soon after the edit, even when all later bytes have moved.
    for (const auto& r : after.manifest.files[0].chunks) fresh += !old.count(r.h);
    EXPECT_LE(fresh, 3u);
    // The store also holds chunks from the earlier edits, so the numbers agree only as long as no
    // edit makes a chunk that an earlier one already added.
    EXPECT_EQ(after.chunks_written, fresh);
    EXPECT_EQ(testing::reassemble(out, after.manifest.files[0]), c.edited);
  }
}

TEST_F(ReleaseTest, RefusesUnusableOptions) {
  put("Game.exe", "MZ");
  struct Case {
    const char* name;
    // A plain function pointer is enough, because the lambdas capture nothing. The temporary
    // folder is passed in for the cases that need a path.
    void (*change)(ReleaseOptions&, const fs::path& tmp);
    const char* error;  // part of the message
  };
  // Each case changes one option of an otherwise usable set, so the message can only be about that
  // option. The output is tried both below the input and as the input itself with a trailing
  // slash, so comparing the two texts alone would not be enough.
  const Case cases[] = {
      {"no version", [](ReleaseOptions& o, const fs::path&) { o.version.clear(); }, "version"},
      {"channel escapes", [](ReleaseOptions& o, const fs::path&) { o.channel = "../x"; },
       "channel"},
      {"channel with a folder", [](ReleaseOptions& o, const fs::path&) { o.channel = "a/b"; },
       "channel"},
      {"manifest escapes",
       [](ReleaseOptions& o, const fs::path&) { o.manifest_path = "manifests/../../m.json"; },
       "manifest path"},
      {"absolute manifest", [](ReleaseOptions& o, const fs::path&) { o.manifest_path = "/m.json"; },
       "manifest path"},
      {"version escapes", [](ReleaseOptions& o, const fs::path&) { o.version = "../x"; },
       "version"},
      {"chunk sizes",
       [](ReleaseOptions& o, const fs::path&) {
         // The minimum is above the average, which breaks the order that the sizes must keep.
         o.chunking = {2048, 1024, 4096};
       },
       "chunk sizes"},
      {"zstd level", [](ReleaseOptions& o, const fs::path&) { o.zstd_level = 99; }, "zstd level"},
      {"no input", [](ReleaseOptions& o, const fs::path& t) { o.input = t / "missing"; },
       "not a folder"},
      {"output inside input", [](ReleaseOptions& o, const fs::path& t) { o.output = t / "in/out"; },
       "inside the input"},
      {"output is input", [](ReleaseOptions& o, const fs::path& t) { o.output = t / "in/"; },
       "inside the input"},
      {"exec path not a file",
       [](ReleaseOptions& o, const fs::path&) { o.exec_paths = {"nothing.exe"}; }, "nothing.exe"},
      {"damage target missing",
       [](ReleaseOptions& o, const fs::path&) { o.faults.damage_chunk_of = "nothing"; }, "nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that the changes do not add up.
    ReleaseOptions o = opts;
    c.change(o, tmp.path());
    auto r = build_release(o);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  // Made after the loop, because a link in the input is itself a reason to refuse and could hide
  // the error a case expects. The options are unchanged here, which leaves the link as the only
  // cause.
  fs::create_symlink(tmp / "in/Game.exe", tmp / "in/link.exe");
  auto r = build_release(opts);
  ASSERT_FALSE(r) << "a link in the game tree is not silently followed";
  EXPECT_NE(r.error().find("link.exe"), std::string::npos) << r.error();
}

// Chunks may finish in any order when several threads work, and none of that may show in the
// manifest. Both the order of entries and the stored lengths have to come out the same.
TEST_F(ReleaseTest, ManyThreadsAndOneThreadBuildTheSameManifest) {
  opts.chunking = {4096, 16384, 65536};
  // With chunks of at most 65,536 bytes this file has at least 46, enough to keep eight threads
  // busy.
  put("a.pak", random_bytes(3'000'000, 7));
  put("b.pak", random_bytes(200'000, 8));
  opts.threads = 1;
  opts.output = tmp / "one";
  const std::string one = read(opts.output / build().manifest_file);
  opts.threads = 8;
  // A separate output folder makes the second run compress and store everything again instead of
  // finding the chunks of the first.
  opts.output = tmp / "many";
  const std::string many = read(opts.output / build().manifest_file);
  EXPECT_EQ(one, many);
}

}  // namespace
}  // namespace morvane::release
