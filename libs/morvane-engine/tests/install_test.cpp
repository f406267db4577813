/*
 * Runs the installer on small releases in a temporary folder and checks the resulting files, the
 * saved state, the report, the log and the progress. Chunks are copied from a local store instead
 * of being fetched, and each download call's list is kept. A run plans, downloads missing chunks,
 * assembles new copies beside their targets, flushes them, renames them into place and saves the
 * state. Tests break in by replacing single operations: the download hook changes files or asks
 * for a pause between planning and assembly, while the free space, flush and rename hooks observe
 * or fail their own steps.
 */
#include "morvane-engine/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "fake_clock.h"
#include "install_support.h"
#include "log_capture.h"
#include "quillet-core/hash.h"
#include "temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using quillet::ChunkRef;
using quillet::Phase;
using quillet::State;
using release::ReleaseInfo;
using testing_support::LogCapture;
using testing_support::random_bytes;
using testing_support::read_tree;
using testing_support::slurp;
using testing_support::text_bytes;
using testing_support::Tree;

// The shared setup: one store, one game folder, one engine and a replaceable set of operations.
// Tests usually build a release, call install() or install_ok(), then compare the folder and
// state() with what was built.
class InstallTest : public ::testing::Test {
 protected:
  // Declared first because the paths, the engine and the operations below are initialised from it,
  // and members are initialised in declaration order.
  testing_support::TempDir tmp;
  fs::path store = tmp / "store";
  fs::path game = tmp / "game";
  EngineRef engine = testing_support::make_engine(game);
  InstallOps ops = testing_support::store_ops(store);
  // Every download call's chunk list, in order.
  std::vector<std::vector<ChunkRef>> downloads;

  void SetUp() override {
    // The list is noted before copying starts, so a call that is cancelled or fails still appears
    // in downloads. Tests that wrap this hook first save it and call the saved one, which keeps
    // the recording.
    ops.download = [this](const Engine& e, std::span<const ChunkRef> chunks, std::uint32_t) {
      downloads.emplace_back(chunks.begin(), chunks.end());
      return testing_support::copy_chunks(store, e, chunks);
    };
  }

  ReleaseInfo release(const std::string& version, const Tree& tree,
                      release::ReleaseOptions opts = {}) {
    return testing_support::build_release(tmp.path(), store, version, tree, std::move(opts));
  }

  // Uses the fixture's ops as they stand at the time of the call, so a hook replaced earlier in a
  // test takes effect here. Several installs in one test share the game folder and its state.
  CmdResult<InstallReport> install(const ReleaseInfo& r, std::uint64_t seq = 1) {
    return install_version_task(engine, testing_support::channel_with_seq(seq), r.manifest, ops);
  }

  // For runs that must succeed. On an error it records a failure and returns an empty report
  // instead of ending the test.
  InstallReport install_ok(const ReleaseInfo& r, std::uint64_t seq = 1) {
    auto rep = install(r, seq);
    if (!rep) {
      ADD_FAILURE() << rep.error().display();
      return {};
    }
    return *rep;
  }

  // Reads the state back from disk. A load error and an absent state are both reported as
  // failures, and an empty State is returned.
  State state() {
    auto s = load_state(engine->root);
    if (!s || !*s) {
      ADD_FAILURE() << "no state";
      return {};
    }
    return **s;
  }

  // The ASSERT returns from this helper and not from the calling test, though the test is still
  // marked as failed.
  void save(const State& s) { ASSERT_TRUE(save_state(engine->root, s)); }

  // Every file of the manifest recorded with its size and digest, nothing else.
  void expect_records_exactly(const ReleaseInfo& r) {
    const State s = state();
    std::set<std::string> want;
    for (const auto& f : r.manifest.files) {
      want.insert(f.path);
      auto it = s.files.find(f.path);
      // Stops before the iterator is dereferenced when a file has no record.
      ASSERT_NE(it, s.files.end()) << f.path;
      EXPECT_EQ(it->second.size, f.size) << f.path;
      EXPECT_EQ(it->second.sha256, f.sha256) << f.path;
    }
    std::set<std::string> have;
    // Inside this loop fs names the file record and hides the namespace alias. Comparing the two
    // sets catches extra records, which the loop above cannot see.
    for (const auto& [p, fs] : s.files) have.insert(p);
    EXPECT_EQ(have, want);
  }

  // The reference points into the manifest of r, so r has to outlive it. An unknown path records a
  // failure and falls back to the first entry, which needs a manifest with at least one file.
  const quillet::FileEntry& entry(const ReleaseInfo& r, std::string_view path) {
    for (const auto& f : r.manifest.files)
      if (f.path == path) return f;
    ADD_FAILURE() << "no entry " << path;
    return r.manifest.files.front();
  }
};

// Fixed seeds make every call return the same content, so tests can call it again for the expected
// tree. The two copies share all their chunks, and empty.dat covers a file of size zero.
Tree first_tree() {
  const std::string dup = random_bytes(6000, 7);
  return {
      {"Game/Binaries/game.bin", random_bytes(5000, 1)},
      {"Game/Content/data.pak", random_bytes(20000, 2)},
      {"Game/Content/copy1.bin", dup},
      {"Game/Content/copy2.bin", dup},
      {"readme.txt", text_bytes(3000, 3)},
      {"empty.dat", ""},
  };
}

TEST_F(InstallTest, FirstInstallIntoAnEmptyFolder) {
  release::ReleaseOptions opts;
  // The release helper turns off reading execute bits from the source files, so this list is what
  // marks the file executable.
  opts.exec_paths = {"Game/Binaries/game.bin"};
  const ReleaseInfo r = release("1.0.0", first_tree(), opts);
  std::optional<State> at_download;
  // The old hook is saved before being replaced; calling ops.download from inside the new one
  // would recurse without end.
  auto copy = ops.download;
  ops.download = [&](const Engine& e, std::span<const ChunkRef> c, std::uint32_t m) {
    // Loading must already succeed here, which shows that a state was saved before the first
    // download.
    at_download = **load_state(e.root);
    return copy(e, c, m);
  };
  ASSERT_FALSE(state_exists(engine->root));
  LogCapture log;

  const InstallReport rep = install_ok(r, 5);

  // The figures in megabytes keep one decimal even when they round to zero.
  const std::string mib = fmt::format("{:.1f}", r.stored_bytes / 1048576.0);
  // Just over 31000 stored bytes divided by 1048576 gives about 0.03, printed as 0.0. Three
  // characters prove that the decimal is there.
  ASSERT_EQ(mib.size(), 3u);
  const std::vector<LogCapture::Record> want = {
      {log::Level::Info, "morvane_engine::install",
       fmt::format("план 1.0.0: файлов к сборке 6 (уже собрано 0), чанков нужно {}, в кэше 0, из "
                   "локальных файлов 0, качать {} ({} МБ)",
                   r.chunks, r.chunks, mib)},
      {log::Level::Info, "morvane_engine::install",
       fmt::format("установлена 1.0.0: собрано файлов 6, удалено 0, скачано чанков {} ({} МБ)",
                   r.chunks, mib)},
  };
  const auto got = log.records();
  // The exact number matters: a further log line from the run would fail the test.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].level, want[i].level);
    EXPECT_EQ(got[i].target, want[i].target);
    EXPECT_EQ(got[i].message, want[i].message);
  }

  // The first save made the state, heading for the version.
  ASSERT_TRUE(at_download);
  EXPECT_EQ(at_download->phase, Phase::Downloading);
  EXPECT_EQ(at_download->target_version, "1.0.0");
  EXPECT_EQ(at_download->channel, "test");

  EXPECT_EQ(read_tree(game), first_tree());
  const State s = state();
  EXPECT_EQ(s.phase, Phase::Ready);
  EXPECT_EQ(s.installed_version, "1.0.0");
  // The target is cleared once the version is installed; it is set while a run is heading for one.
  EXPECT_EQ(s.target_version, std::nullopt);
  EXPECT_EQ(s.seen_seq, 5u);
  expect_records_exactly(r);

  // Each distinct chunk counted and fetched once, though two files share theirs.
  ASSERT_EQ(downloads.size(), 1u);
  std::set<std::string> hashes;
  for (const auto& c : downloads[0]) hashes.insert(c.h);
  // A repeated hash would make the set smaller than the list.
  EXPECT_EQ(hashes.size(), downloads[0].size());
  EXPECT_EQ(rep.version, "1.0.0");
  EXPECT_EQ(rep.files_total, 6u);
  EXPECT_EQ(rep.files_assembled, 6u);
  EXPECT_EQ(rep.files_deleted, 0u);
  EXPECT_EQ(rep.chunks_needed, r.chunks);
  EXPECT_EQ(rep.chunks_cached, 0u);
  EXPECT_EQ(rep.chunks_local, 0u);
  EXPECT_EQ(rep.chunks_downloaded, r.chunks);
  EXPECT_EQ(rep.bytes_downloaded, r.stored_bytes);

  struct stat st {};
  ASSERT_EQ(::stat((game / "Game/Binaries/game.bin").c_str(), &st), 0);
  // All three execute bits are expected on the listed file, and none on readme.txt.
  EXPECT_EQ(st.st_mode & 0111, 0111);
  ASSERT_EQ(::stat((game / "readme.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0);

  // A finished install leaves no chunk cache behind.
  EXPECT_FALSE(fs::exists(chunk_cache_dir(engine->root)));
  EXPECT_EQ(engine->progress->snapshot().stage, Stage::Idle);
}

TEST_F(InstallTest, CurrentInstallIsLeftAsItIs) {
  const ReleaseInfo r = release("1.0.0", first_tree());
  install_ok(r);
  // The state file is kept as raw bytes, so even a rewrite that altered one field would show in
  // the comparison.
  const std::string before = slurp(state_path(engine->root));
  downloads.clear();
  std::string at_download;
  auto copy = ops.download;
  ops.download = [&](const Engine& e, std::span<const ChunkRef> c, std::uint32_t m) {
    at_download = slurp(state_path(e.root));
    return copy(e, c, m);
  };

  const InstallReport rep = install_ok(r);

  EXPECT_EQ(at_download, before);  // nothing saved before the download
  ASSERT_EQ(downloads.size(), 1u);
  // The download step is still called when nothing is missing, with an empty list.
  EXPECT_TRUE(downloads[0].empty());
  // Six files in the version, and zero for each other count: none assembled, deleted, needed or
  // fetched.
  EXPECT_EQ(rep, (InstallReport{"1.0.0", 6, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(state().phase, Phase::Ready);
  EXPECT_EQ(read_tree(game), first_tree());
}

TEST_F(InstallTest, UpdateTakesUnchangedChunksFromTheOldFiles) {
  Tree v1 = {
      {"big.pak", random_bytes(40000, 11)},
      {"keep.txt", text_bytes(2000, 12)},
      {"old.txt", text_bytes(1500, 13)},
  };
  Tree v2 = v1;
  v2.erase("old.txt");
  // Changing 100 bytes in the middle of 40000 spoils the chunks around the edit, while those away
  // from it can still be cut from the old file.
  v2["big.pak"].replace(20000, 100, random_bytes(100, 14));
  v2["new.txt"] = text_bytes(1200, 15);
  install_ok(release("1.0.0", v1));
  const ReleaseInfo r2 = release("2.0.0", v2);
  downloads.clear();

  const InstallReport rep = install_ok(r2, 2);

  EXPECT_EQ(read_tree(game), v2);
  expect_records_exactly(r2);
  EXPECT_EQ(rep.files_assembled, 2u);  // big.pak and new.txt
  EXPECT_EQ(rep.files_deleted, 1u);
  EXPECT_GT(rep.chunks_local, rep.chunks_needed / 2);
  EXPECT_EQ(rep.chunks_cached, 0u);
  // Each needed chunk has one source. With none in the cache, whatever the old files cannot give
  // must be downloaded.
  EXPECT_EQ(rep.chunks_downloaded, rep.chunks_needed - rep.chunks_local);
  // The report counts stored, compressed bytes, so the sum uses each chunk's cs and not its plain
  // size.
  std::uint64_t stored = 0;
  for (const auto& c : downloads.at(0)) stored += c.cs;
  EXPECT_EQ(rep.bytes_downloaded, stored);
  EXPECT_LT(stored, r2.stored_bytes / 2);
  EXPECT_EQ(state().installed_version, "2.0.0");
}

TEST_F(InstallTest, OnlyTheInstalledVersionsManifestStaysCached) {
  const ReleaseInfo r = release("1.2.0", {{"a.txt", "a"}});
  const fs::path dir = manifests_dir(engine->root);
  // Names starting with 1.2.0.json stay, which spares 1.2.0.json.old as well. The cut-off
  // 1.2.0.jso and the files of other versions, older or newer, are removed.
  for (const char* name : {"1.2.0.json", "1.2.0.json.sig", "1.1.0.json", "1.10.0.json.sig",
                           "2.0.0.json", "1.2.0.json.old", "1.2.0.jso"})
    testing_support::put_file(dir / name, "x");

  install_ok(r);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"1.2.0.json", "1.2.0.json.sig", "1.2.0.json.old"}));
}

TEST_F(InstallTest, FileAlreadyRightIsAdoptedNotRewritten) {
  const Tree tree = first_tree();
  release::ReleaseOptions opts;
  opts.exec_paths = {"Game/Content/data.pak"};
  const ReleaseInfo r = release("1.0.0", tree, opts);
  const fs::path data = game / "Game/Content/data.pak";
  testing_support::put_file(data, tree.at("Game/Content/data.pak"));
  // The file starts as 0640 and must end as 0750: execute is added for the owner and group, who
  // may read it, and not for others.
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A time 400 days back cannot be confused with a fresh write, so finding it unchanged proves
  // that the content was not rewritten.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(data, old_time);
  testing_support::put_file(game / "Game/Content/data.pak.morvane-new", "stale copy");

  const InstallReport rep = install_ok(r);

  // Six files less the adopted one.
  EXPECT_EQ(rep.files_assembled, 5u);
  EXPECT_EQ(fs::last_write_time(data), old_time);
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(read_tree(game), tree);  // the leftover copy is gone too
  auto meta = sys::file_meta(data);
  ASSERT_TRUE(meta);
  // The record holds the time found on disk, not the time of the run.
  EXPECT_EQ(state().files.at("Game/Content/data.pak").mtime, meta->mtime);
  // An adopted file needs no chunks, so none of its hashes may appear in the download list.
  for (const auto& c : entry(r, "Game/Content/data.pak").chunks) {
    for (const auto& d : downloads.at(0)) EXPECT_NE(d.h, c.h);
  }
}

TEST_F(InstallTest, FinishedTemporaryFilesAreTakenOverOthersRemade) {
  const Tree tree = {
      {"done.bin", random_bytes(3000, 21)},
      {"same_size.bin", random_bytes(3000, 22)},
      {"short.bin", random_bytes(3000, 23)},
  };
  // The run that finished done.bin's new copy ended before its execute bits were set.
  release::ReleaseOptions opts;
  opts.exec_paths = {"done.bin"};
  const ReleaseInfo r = release("1.0.0", tree, opts);
  // This copy has the right bytes but lacks its execute bits; the run must take it over and still
  // set them.
  testing_support::put_file(game / "done.bin.morvane-new", tree.at("done.bin"));
  fs::permissions(game / "done.bin.morvane-new", static_cast<fs::perms>(0644));
  // Right size, wrong content: the length alone must not be enough to accept a leftover copy.
  testing_support::put_file(game / "same_size.bin.morvane-new", random_bytes(3000, 99));
  testing_support::put_file(game / "short.bin.morvane-new", "cut");
  LogCapture log;

  const InstallReport rep = install_ok(r);

  EXPECT_EQ(log.count(log::Level::Info, "файлов к сборке 3 (уже собрано 1)"), 1u);
  // The copy taken over counts as assembled too, so the total is 3 although just two files are
  // built from chunks.
  EXPECT_EQ(rep.files_assembled, 3u);
  std::uint64_t other_chunks = 0;
  std::set<std::string> h;
  for (const auto* p : {"same_size.bin", "short.bin"})
    for (const auto& c : entry(r, p).chunks) h.insert(c.h);
  other_chunks = h.size();
  // Hashes are gathered in a set because a chunk counts once, and done.bin adds none since its
  // copy was complete.
  EXPECT_EQ(rep.chunks_needed, other_chunks);
  EXPECT_EQ(read_tree(game), tree);
  struct stat st {};
  ASSERT_EQ(::stat((game / "done.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111);
}

// How a cached chunk goes bad.
struct CacheDamage {
  const char* name;
  // Takes the stored bytes of a good cached chunk and returns what is written in their place.
  std::function<std::string(const std::string&)> damage;
  const char* reason;  // in the warning
};

// Runs the same test once for each kind of damage listed below.
class DamagedCacheTest : public InstallTest, public ::testing::WithParamInterface<CacheDamage> {};

TEST_P(DamagedCacheTest, ChunkIsFetchedAgainForASecondPass) {
  const Tree tree = {{"a.bin", random_bytes(6000, 31)}, {"b.txt", text_bytes(4000, 32)}};
  const ReleaseInfo r = release("1.0.0", tree);
  // Every chunk already cached, one of them damaged.
  std::vector<ChunkRef> all;
  for (const auto& f : r.manifest.files) all.insert(all.end(), f.chunks.begin(), f.chunks.end());
  // Filling the cache directly, without the ops hook, keeps downloads empty until the run itself
  // asks for chunks.
  ASSERT_TRUE(testing_support::copy_chunks(store, *engine, all));
  // Takes the second chunk of b.txt; at() throws if the file was cut into fewer than two.
  const ChunkRef bad = entry(r, "b.txt").chunks.at(1);
  const fs::path cached = chunk_cache_path(engine->root, bad.h);
  testing_support::put_file(cached, GetParam().damage(slurp(cached)));
  LogCapture log;

  const InstallReport rep = install_ok(r);

  EXPECT_EQ(read_tree(game), tree);
  // The report keeps the plan's view: the damaged chunk was counted as cached, and fetching it
  // again for the second pass does not raise chunks_downloaded.
  EXPECT_EQ(rep.chunks_cached, rep.chunks_needed);
  EXPECT_EQ(rep.chunks_downloaded, 0u);
  EXPECT_EQ(log.count(log::Level::Warn, fmt::format("чанк {} для b.txt: чанк {} повреждён: {}",
                                                    bad.h, bad.h, GetParam().reason)),
            1u);
  EXPECT_EQ(log.count(log::Level::Warn, "повреждённых чанков в кэше: 1, перекачиваю"), 1u);
  // The first call comes from the plan, the second asks for the single damaged chunk.
  ASSERT_EQ(downloads.size(), 2u);
  ASSERT_EQ(downloads[1].size(), 1u);
  EXPECT_EQ(downloads[1][0].h, bad.h);
}

// Scrambled keeps the length, so the size check passes and decompression finds the damage. Longer
// adds 1 MiB and Shorter drops one byte; both are caught by size.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedCacheTest,
    ::testing::Values(
        CacheDamage{"Scrambled", [](const std::string& s) { return random_bytes(s.size(), 5); },
                    "zstd"},
        CacheDamage{"Longer", [](const std::string& s) { return s + std::string(1 << 20, 'x'); },
                    "размер в кэше"},
        CacheDamage{"Shorter", [](const std::string& s) { return s.substr(0, s.size() - 1); },
                    "размер в кэше"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallTest, ChunksFetchedAgainComeInManifestOrderOncePerHash) {
  const std::string dup = random_bytes(6000, 51);
  const Tree tree = {{"a.bin", random_bytes(6000, 52)}, {"b.bin", dup}, {"c.bin", dup}};
  const ReleaseInfo r = release("1.0.0", tree);
  std::vector<ChunkRef> all;
  for (const auto& f : r.manifest.files) all.insert(all.end(), f.chunks.begin(), f.chunks.end());
  ASSERT_TRUE(testing_support::copy_chunks(store, *engine, all));
  // A chunk b.bin and c.bin share and the last chunk of a.bin go bad in the cache (one a
  // file, as a pass stops a file at its first bad chunk).
  ASSERT_GT(entry(r, "a.bin").chunks.size(), 1u);
  // The set orders the two chunks by hash, which need not match the manifest, so the expected
  // order is built separately below.
  const std::set<std::string> bad = {entry(r, "c.bin").chunks.front().h,
                                     entry(r, "a.bin").chunks.back().h};
  for (const auto& h : bad) {
    const fs::path cached = chunk_cache_path(engine->root, h);
    // Replacement bytes of the same length get past the size check, so the damage comes to light
    // during assembly.
    testing_support::put_file(cached, random_bytes(slurp(cached).size(), 53));
  }

  install_ok(r);

  // Walks the manifest and keeps the first occurrence of each bad hash, so the chunk shared by
  // b.bin and c.bin is expected once, with b.bin's offset.
  std::vector<std::pair<std::string, std::uint64_t>> want;  // hash and offset
  std::set<std::string> taken;
  for (const auto& f : r.manifest.files)
    for (const auto& c : f.chunks)
      if (bad.count(c.h) && taken.insert(c.h).second) want.emplace_back(c.h, c.o);
  ASSERT_EQ(downloads.size(), 2u);
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& c : downloads[1]) got.emplace_back(c.h, c.o);
  EXPECT_EQ(got, want);
  EXPECT_EQ(read_tree(game), tree);
}

// The folder is taken in its long form once, when the engine is made: a relative folder
// and a later change of the working folder keep the game files beside the service folder.
TEST_F(InstallTest, RelativeFolderStaysWhereTheEngineWasMade) {
  const fs::path before = fs::current_path();
  fs::create_directories(tmp / "first");
  fs::create_directories(tmp / "second");
  fs::current_path(tmp / "first");
  // The relative name is given while first is the working folder. The move to second follows
  // before the install, so resolving the path late would put files in the wrong place.
  EngineRef relative = testing_support::make_engine("game");
  fs::current_path(tmp / "second");
  const Tree tree = {{"a.bin", random_bytes(3000, 61)}, {"d/b.txt", text_bytes(2000, 62)}};
  const ReleaseInfo r = release("1.0.0", tree);

  auto rep = install_version_task(relative, testing_support::channel_with_seq(1), r.manifest, ops);
  // The working folder belongs to the whole process, so it is restored before an ASSERT can leave
  // the test.
  fs::current_path(before);

  ASSERT_TRUE(rep) << rep.error().display();
  EXPECT_EQ(read_tree(tmp / "first" / "game"), tree);
  EXPECT_TRUE(fs::exists(state_path(tmp / "first" / "game")));
  EXPECT_FALSE(fs::exists(tmp / "second" / "game"));
}

// The progress the page reads, taken at the pipeline's seams: each stage with its total,
// the count grown to the total, the current item, and idle at the end.
TEST_F(InstallTest, ProgressAsThePageReadsIt) {
  const Tree tree = {{"a.bin", random_bytes(6000, 71)}, {"b.txt", text_bytes(4000, 72)}};
  const ReleaseInfo r = release("1.0.0", tree);
  // b.txt's chunks are cached, its first one damaged; a.bin's come from the service.
  const auto& b = entry(r, "b.txt");
  ASSERT_TRUE(testing_support::copy_chunks(store, *engine, b.chunks));
  const fs::path cached = chunk_cache_path(engine->root, b.chunks.front().h);
  testing_support::put_file(cached, random_bytes(slurp(cached).size(), 73));
  // Progress during a download counts stored bytes, so the expected total is the sum of the
  // chunks' stored sizes.
  std::uint64_t a_stored = 0;
  for (const auto& c : entry(r, "a.bin").chunks) a_stored += c.cs;

  struct Seen {
    Stage stage;
    std::uint64_t done;
    std::uint64_t total;
    std::string item;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  // Records the progress at the moment of the call. It runs inside the replaced operations, so
  // each entry shows what a reader would see at that step.
  auto snap = [&] {
    const auto s = engine->progress->snapshot();
    seen.push_back({s.stage, s.done, s.total, s.item});
  };
  ops.free_space = [&](const fs::path&) {
    snap();
    // Returning no figure lets the run pass the space check whatever the real disk holds.
    return std::optional<std::uint64_t>();
  };
  auto download = ops.download;
  ops.download = [&, download](const Engine& e, std::span<const ChunkRef> c, std::uint32_t m) {
    snap();
    auto res = download(e, c, m);
    snap();
    return res;
  };
  // Called before the actual rename, so each entry shows the count as it was before that file
  // moved.
  ops.rename.rename = [&](const fs::path& from, const fs::path& to) {
    snap();
    return sys::rename_replace(from, to);
  };

  install_ok(r);
  snap();

  // One entry from the space check, two around each of the two downloads, one before each of the
  // two renames, and one after the run. The first entry's 10000 is the plain size of both files,
  // 6000 plus 4000.
  ASSERT_EQ(seen.size(), 8u);
  // Checked: every file of the plan counted, no item left.
  EXPECT_EQ(seen[0], (Seen{Stage::Checking, 10000, 10000, ""}));
  // The first download: a.bin's stored bytes.
  EXPECT_EQ(seen[1], (Seen{Stage::Downloading, 0, a_stored, ""}));
  EXPECT_EQ(seen[2], (Seen{Stage::Downloading, a_stored, a_stored, ""}));
  // After the first assembly pass, the damaged chunk again, then the second pass.
  EXPECT_EQ(seen[3].stage, Stage::Downloading);
  // The count starts again for the second download, and its total is the stored size of the one
  // damaged chunk.
  EXPECT_EQ(seen[3].done, 0u);
  EXPECT_EQ(seen[3].total, b.chunks.front().cs);
  EXPECT_FALSE(seen[3].item.empty());  // the last file assembled
  EXPECT_EQ(seen[4].done, b.chunks.front().cs);
  // The commit counts files; the item stays the last file assembled.
  EXPECT_EQ(seen[5].stage, Stage::Committing);
  EXPECT_EQ(seen[5].total, 2u);
  EXPECT_EQ(seen[5].done, 0u);
  EXPECT_EQ(seen[6].stage, Stage::Committing);
  // The second rename is seen after the first file was counted and before its own.
  EXPECT_EQ(seen[6].done, 1u);
  EXPECT_EQ(seen[6].item, "b.txt");
  EXPECT_EQ(seen[7].stage, Stage::Idle);
  EXPECT_EQ(seen[7].total, 0u);
  EXPECT_EQ(seen[7].done, 0u);
}

TEST_F(InstallTest, ChunkDamagedInEveryPassEndsTheRun) {
  release::ReleaseOptions opts;
  // The damage is built into the store, so fetching the chunk again brings the same bad bytes each
  // time.
  opts.faults.damage_chunk_of = "a.bin";
  const ReleaseInfo r = release("1.0.0", {{"a.bin", random_bytes(5000, 41)}}, opts);
  LogCapture log;

  auto rep = install(r);

  ASSERT_FALSE(rep);
  EXPECT_EQ(rep.error(), CmdError("E_CHUNK", "чанки повреждены после 3 попыток"));
  // Three passes fail, but a new download follows just the first two, so there are two warnings
  // and three download calls: the planned one and two repeats.
  EXPECT_EQ(log.count(log::Level::Warn, "повреждённых чанков в кэше: 1, перекачиваю"), 2u);
  EXPECT_EQ(downloads.size(), 3u);
  EXPECT_EQ(state().phase, Phase::Downloading);
  // Nothing reaches the game folder, because the commit is not begun while a file is incomplete.
  EXPECT_EQ(read_tree(game), Tree{});
}

TEST_F(InstallTest, OldFileChangedAfterPlanningIsDownloadedInstead) {
  Tree v1 = {{"big.pak", random_bytes(30000, 51)}};
  Tree v2 = v1;
  // The edit near offset 100 leaves the rest of the file reusable, including the area around 25000
  // that is altered later.
  v2["big.pak"].replace(100, 50, random_bytes(50, 52));
  install_ok(release("1.0.0", v1));
  const ReleaseInfo r2 = release("2.0.0", v2);
  downloads.clear();
  auto copy = ops.download;
  ops.download = [&](const Engine& e, std::span<const ChunkRef> c, std::uint32_t m) {
    // The list is filled by the saved hook called below, so it is empty during the first call
    // alone. Altering the file again in the second call would serve no purpose.
    if (downloads.empty()) {  // the player's disk changes under the plan
      std::string changed = v1["big.pak"];
      // One flipped bit keeps the size the same and spoils a chunk that the plan meant to take
      // from this file.
      changed[25000] ^= 1;
      testing_support::put_file(game / "big.pak", changed);
    }
    return copy(e, c, m);
  };
  LogCapture log;

  const InstallReport rep = install_ok(r2);

  EXPECT_GT(rep.chunks_local, 0u);
  EXPECT_EQ(log.count(log::Level::Warn, "повреждён: локальный"), 1u);
  // The second call fetches what the changed file could no longer supply.
  ASSERT_EQ(downloads.size(), 2u);
  EXPECT_EQ(read_tree(game), v2);
}

TEST_F(InstallTest, PreservedFilesAreNeitherReadNorDeleted) {
  release::ReleaseOptions opts;
  // The mask has no folder part, yet it covers the files inside cfg.
  opts.preserve = {"*.ini"};
  Tree v1 = {
      {"cfg/settings.ini", random_bytes(8000, 61)}, {"cfg/old.ini", "player's"}, {"a.txt", "a"}};
  // Appending to the old content means its leading chunks could have come from the installed file,
  // so a local count of zero shows that the preserved file was not used as a source.
  Tree v2 = {{"cfg/settings.ini", v1["cfg/settings.ini"] + "tail"}, {"a.txt", "a"}};
  install_ok(release("1.0.0", v1, opts));
  const ReleaseInfo r2 = release("2.0.0", v2, opts);

  const InstallReport rep = install_ok(r2);

  EXPECT_EQ(rep.chunks_local, 0u);
  EXPECT_EQ(rep.files_deleted, 0u);
  // Preserving does not freeze a file that the new version ships: settings.ini gets its new
  // content. The mask spares old.ini, which the version no longer has.
  Tree want = v2;
  want["cfg/old.ini"] = "player's";
  EXPECT_EQ(read_tree(game), want);
  EXPECT_EQ(state().files.count("cfg/old.ini"), 1u);
}

TEST_F(InstallTest, RecordedFilesTheVersionNoLongerHas) {
  const ReleaseInfo r = release("1.0.0", {{"Game/readme.txt", "read me"}});
  install_ok(r);
  const fs::path outside = tmp / "outside";
  testing_support::put_file(outside / "inside.txt", "not the launcher's");
  testing_support::put_file(tmp / "escape.txt", "outside the folder");
  // The recorded path link/inside.txt leads through this link to a file outside the game folder,
  // which must survive.
  fs::create_directory_symlink(outside, game / "link");
  // Differs from the manifest's Game/readme.txt in letter case alone. Where case is ignored the
  // two would be one file, so deleting the twin could remove a file the version needs.
  testing_support::put_file(game / "GAME/README.TXT", "case twin");
  testing_support::put_file(game / "extra.txt", "old");
  testing_support::put_file(game / "extra.txt.morvane-new", "old, half new");
  fs::create_directories(game / "now_a_folder.txt");
  State s = state();
  // One made-up record serves all six paths. It is compared again later to show that a kept record
  // is carried over unchanged.
  const quillet::FileState rec{3, 0, std::string(64, 'a')};
  for (const char* p : {"GAME/README.TXT", "../escape.txt", "gone.txt", "extra.txt",
                        "now_a_folder.txt", "link/inside.txt"})
    s.files[p] = rec;
  save(s);
  LogCapture log;

  const InstallReport rep = install_ok(r);

  // Of the six recorded paths, extra.txt is the one deleted. The path leading out of the folder
  // and the missing file just lose their records, and the other three keep theirs.
  EXPECT_EQ(rep.files_deleted, 1u);
  EXPECT_FALSE(fs::exists(game / "extra.txt"));
  EXPECT_FALSE(fs::exists(game / "extra.txt.morvane-new"));
  EXPECT_TRUE(fs::exists(game / "GAME/README.TXT"));
  EXPECT_TRUE(fs::exists(tmp / "escape.txt"));
  EXPECT_EQ(slurp(outside / "inside.txt"), "not the launcher's");
  EXPECT_TRUE(fs::is_directory(game / "now_a_folder.txt"));
  EXPECT_EQ(log.count(log::Level::Warn, "не удалось удалить now_a_folder.txt: "), 1u);
  EXPECT_EQ(log.count(log::Level::Warn, "не удалось удалить link/inside.txt: "), 1u);
  // What could not be deleted keeps its record, so it is tried again.
  std::set<std::string> kept;
  for (const auto& [p, f] : state().files) kept.insert(p);
  EXPECT_EQ(kept, (std::set<std::string>{"GAME/README.TXT", "Game/readme.txt", "link/inside.txt",
                                         "now_a_folder.txt"}));
  EXPECT_EQ(state().files.at("now_a_folder.txt"), rec);

  fs::remove(game / "now_a_folder.txt");
  // With the folder gone there is nothing left to delete, so the count is zero and the stale
  // record is dropped.
  EXPECT_EQ(install_ok(r).files_deleted, 0u);
  EXPECT_EQ(state().files.count("now_a_folder.txt"), 0u);
}

TEST_F(InstallTest, FolderInThePlaceOfAFile) {
  const ReleaseInfo r = release("1.0.0", {{"Game/data.bin", random_bytes(2000, 71)}});
  // Creates a folder named data.bin, holding a file of the player's, where the release wants a
  // regular file.
  testing_support::put_file(game / "Game/data.bin/mine.txt", "mine");

  auto rep = install(r);

  ASSERT_FALSE(rep);
  EXPECT_EQ(rep.error().code, "E_IO");
  EXPECT_NE(rep.error().message.find("Game/data.bin"), std::string::npos);
  EXPECT_NE(rep.error().message.find("папка"), std::string::npos);
  // The conflict is found while planning, before a chunk is fetched, and the player's file is left
  // alone.
  EXPECT_TRUE(downloads.empty());
  EXPECT_EQ(slurp(game / "Game/data.bin/mine.txt"), "mine");
}

TEST_F(InstallTest, FolderMadeInThePlaceOfAFileDuringTheRun) {
  const ReleaseInfo r = release("1.0.0", {{"Game/data.bin", random_bytes(2000, 71)}});
  auto copy = ops.download;
  ops.download = [&](const Engine& e, std::span<const ChunkRef> c, std::uint32_t m) {
    // The plan has already been made when the folder appears, so the check during planning cannot
    // catch it.
    testing_support::put_file(game / "Game/data.bin/mine.txt", "mine");
    return copy(e, c, m);
  };
  int renames = 0;
  ops.rename.rename = [&](const fs::path& a, const fs::path& b) {
    ++renames;
    return sys::rename_replace(a, b);
  };

  auto rep = install(r);

  ASSERT_FALSE(rep);
  EXPECT_EQ(rep.error().code, "E_IO");
  EXPECT_NE(rep.error().message.find("папка"), std::string::npos);
  // The commit looks for folders in the way before it moves the first file. By then the state
  // already says committing, unlike a conflict found while planning.
  EXPECT_EQ(renames, 0);
  EXPECT_EQ(state().phase, Phase::Committing);
}

TEST_F(InstallTest, SeenSequenceNeverGoesDown) {
  const ReleaseInfo r = release("1.0.0", {{"a.txt", "a"}});
  struct Case {
    std::uint64_t recorded, channel, want;
  };
  // The larger number wins: 10 recorded with 3 offered stays 10, 10 with 12 becomes 12, and 0 with
  // 1 becomes 1.
  for (const Case& c : {Case{10, 3, 10}, Case{10, 12, 12}, Case{0, 1, 1}}) {
    State s;
    s.channel = "test";
    s.seen_seq = c.recorded;
    save(s);
    install_ok(r, c.channel);
    EXPECT_EQ(state().seen_seq, c.want) << c.recorded << " " << c.channel;
  }
}

TEST_F(InstallTest, RefusalsBeforeAnythingIsWritten) {
  ReleaseInfo r = release("1.0.0", {{"a.txt", "a"}});
  struct Case {
    const char* name;
    // Changes the case's own copies of the operations and the manifest, or the engine's shared
    // progress.
    std::function<void(InstallOps&, quillet::Manifest&, Progress&)> set_up;
    CmdError want;
  };
  const Case cases[] = {
      {"game running",
       [](InstallOps& o, quillet::Manifest&, Progress&) {
         o.game_processes = [](const fs::path&) { return std::vector<std::uint32_t>{42}; };
       },
       {"E_GAME_RUNNING", "игра запущена: закройте её перед обновлением"}},
      {"bad mask",
       [](InstallOps&, quillet::Manifest& m, Progress&) { m.preserve = {"Saved/[abc"}; },
       {"E_OTHER", "маска Saved/[abc: unclosed character class; missing ']'"}},
      {"pause while checking",
       [](InstallOps&, quillet::Manifest&, Progress& p) { p.request_cancel(); },
       {"E_CANCELLED", "остановлено пользователем"}},
  };
  for (const Case& c : cases) {
    InstallOps o = ops;
    quillet::Manifest m = r.manifest;
    // The progress object is shared by all cases, so each one starts with the cancel flag cleared.
    engine->progress->clear_cancel();
    c.set_up(o, m, *engine->progress);
    // Calls install_version directly, because install_version_task goes ahead even when an earlier
    // cancel is still set, and the pause case relies on the flag being seen.
    auto rep = install_version(*engine, testing_support::channel_with_seq(1), m, o);
    ASSERT_FALSE(rep) << c.name;
    EXPECT_EQ(rep.error(), c.want) << c.name;
    // A refusal must leave no trace: no state file and no download call.
    EXPECT_FALSE(state_exists(engine->root)) << c.name;
    EXPECT_TRUE(downloads.empty()) << c.name;
  }
}

TEST_F(InstallTest, FreeSpaceCheck) {
  constexpr std::uint64_t kMargin = 64ull << 20;
  const ReleaseInfo r = release("1.0.0", {{"a.bin", random_bytes(3000, 81)}});
  // The need is the stored chunks plus the 3000 bytes of the assembled file, as both are on disk
  // together.
  const std::uint64_t need = r.stored_bytes + 3000;
  struct Case {
    std::optional<std::uint64_t> free;
    std::optional<std::string> error;
  };
  // The limit itself is enough and one byte less is refused. The margin of 67108864 bytes is
  // 0.0625 GiB, shown as 0.06, and the few thousand bytes needed round to 0.00. Without a figure
  // the check is passed.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {need + kMargin, std::nullopt},
      {need + kMargin - 1, "недостаточно места: нужно 0.00 ГБ, свободно 0.06 ГБ"},
      {3ull << 30, std::nullopt},
      {0, "недостаточно места: нужно 0.00 ГБ, свободно 0.00 ГБ"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, otherwise a successful one would leave the next with
    // nothing to fetch.
    fs::remove_all(game);
    ops.free_space = [&](const fs::path& p) {
      EXPECT_EQ(p, engine->root);
      return c.free;
    };
    auto rep = install(r);
    if (c.error) {
      ASSERT_FALSE(rep);
      EXPECT_EQ(rep.error(), CmdError("E_NOSPACE", *c.error));
      EXPECT_FALSE(state_exists(engine->root));
    } else {
      EXPECT_TRUE(rep) << rep.error().display();
    }
  }
  // A current install still wants its margin, and shows no need.
  ops.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(); };
  install_ok(r);
  // Nothing has to be fetched now, so the need is zero and being one byte short of the margin is
  // what refuses the run.
  ops.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(kMargin - 1); };
  auto rep = install(r);
  ASSERT_FALSE(rep);
  EXPECT_EQ(rep.error(),
            CmdError("E_NOSPACE", "недостаточно места: нужно 0.00 ГБ, свободно 0.06 ГБ"));
}

TEST_F(InstallTest, LockedTargetStopsTheCommitAndTheNextRunFinishes) {
  const Tree v1 = {{"a.bin", random_bytes(3000, 91)}, {"b.bin", random_bytes(3000, 92)}};
  Tree v2 = v1;
  v2["a.bin"] = random_bytes(3000, 93);
  v2["b.bin"] = random_bytes(3000, 94);
  install_ok(release("1.0.0", v1));
  const ReleaseInfo r2 = release("2.0.0", v2);
  testing_support::FakeClock clock;
  InstallOps locked = ops;
  locked.rename.rename = [](const fs::path& a, const fs::path& b) {
    // b.bin is refused on every attempt while a.bin moves normally, which leaves the commit half
    // done.
    if (b.filename() == "b.bin") return std::error_code(EBUSY, std::system_category());
    return sys::rename_replace(a, b);
  };
  // The waits between attempts go to the fake clock, which records them without real delay.
  locked.rename.clock = &clock;

  auto rep =
      install_version_task(engine, testing_support::channel_with_seq(2), r2.manifest, locked);

  ASSERT_FALSE(rep);
  EXPECT_EQ(rep.error().code, "E_LOCKED");
  // The rename was tried again after each of five waits before the run gave up.
  EXPECT_EQ(clock.sleeps().size(), 5u);
  const State s = state();
  EXPECT_EQ(s.phase, Phase::Committing);
  EXPECT_EQ(s.target_version, "2.0.0");
  // Neither file is vouched for while the commit is under way.
  EXPECT_EQ(s.files.at("a.bin").sha256, "");
  EXPECT_EQ(s.files.at("b.bin").sha256, "");
  EXPECT_EQ(slurp(game / "a.bin"), v2.at("a.bin"));
  EXPECT_EQ(slurp(game / "b.bin"), v1.at("b.bin"));

  const InstallReport again = install_ok(r2, 2);
  // b.bin is the one still to be put in place. a.bin already holds the new content, so it is
  // recorded without being built again.
  EXPECT_EQ(again.files_assembled, 1u);  // a.bin was adopted
  EXPECT_EQ(again.chunks_needed, 0u);    // b.bin's new copy was waiting
  EXPECT_EQ(read_tree(game), v2);
  expect_records_exactly(r2);
}

// v1 -> v2 changes two files, keeps one, drops one and adds one.
std::pair<Tree, Tree> flush_versions() {
  Tree v1 = {
      {"Game/a.bin", random_bytes(3000, 101)},
      {"Game/b.bin", random_bytes(5000, 102)},
      {"Game/keep.txt", text_bytes(2000, 103)},
      {"Game/old.txt", text_bytes(1000, 104)},
  };
  Tree v2 = v1;
  v2["Game/a.bin"] = random_bytes(3000, 105);
  v2["Game/b.bin"].replace(2000, 50, random_bytes(50, 106));
  v2.erase("Game/old.txt");
  v2["Game/new/added.bin"] = random_bytes(4000, 107);
  return {v1, v2};
}

// A failed flush ends the run as a failed write of the files would: nothing
// moved into place, the state short of the commit, no record vouching for
// content the disk may not hold.
TEST_F(InstallTest, FailedFlushFailsTheRunBeforeAnyRename) {
  const auto [v1, v2] = flush_versions();
  install_ok(release("1.0.0", v1));
  const ReleaseInfo r2 = release("2.0.0", v2);
  testing_support::FlushRecorder flushes;
  // The recorder returns this error without calling the platform's flusher.
  flushes.failure = std::error_code(EIO, std::system_category());
  flushes.use_in(ops);
  int renames = 0;
  ops.rename.rename = [&](const fs::path& a, const fs::path& b) {
    ++renames;
    return sys::rename_replace(a, b);
  };

  auto rep = install(r2, 2);

  ASSERT_FALSE(rep);
  // The flusher's error code reaches the caller as an ordinary input/output error.
  EXPECT_EQ(rep.error(), core_error(quillet::CoreError::io(flushes.failure)));
  EXPECT_EQ(rep.error().code, "E_IO");
  EXPECT_EQ(flushes.finishes.size(), 1u);
  EXPECT_EQ(renames, 0);
  const State s = state();
  EXPECT_EQ(s.phase, Phase::Downloading);
  EXPECT_EQ(s.installed_version, "1.0.0");
  // The old files must be untouched. A record may have lost its digest, but one that still has it
  // must match the content on disk.
  for (const auto& [p, bytes] : v1) {
    EXPECT_EQ(slurp(game / p), bytes) << p;
    const std::string& digest = s.files.at(p).sha256;
    EXPECT_TRUE(digest.empty() || digest == quillet::sha256_hex(bytes)) << p;
  }
  EXPECT_FALSE(fs::exists(game / "Game/new/added.bin"));
}

// One flush covers every file the commit moves, those the run wrote and those
// an earlier run left finished, and it returns before the first of them is
// moved over its target or the version is called installed.
TEST_F(InstallTest, NoRenameIntoPlaceBeforeTheFlushCoversIt) {
  const auto [v1, v2] = flush_versions();
  const ReleaseInfo r1 = release("1.0.0", v1);
  const ReleaseInfo r2 = release("2.0.0", v2);
  struct Case {
    const char* name;
    bool from_v1;              // else an empty folder
    bool failed_flush_before;  // an earlier run to v2 failed its flush
    const ReleaseInfo* to;
    // Files handed to the flusher in this run. It can be lower than moved when finished copies
    // from an earlier run are waiting.
    std::size_t written;  // files the run writes itself
    std::size_t moved;
  };
  // The last case writes nothing, since the failed run left three complete copies, yet all three
  // still have to be flushed before they are moved.
  const Case cases[] = {
      {"first install", false, false, &r1, 4, 4},
      {"update", true, false, &r2, 3, 3},
      {"update after a failed flush", true, true, &r2, 0, 3},
  };
  for (const Case& c : cases) {
    fs::remove_all(game);
    if (c.from_v1) install_ok(r1);
    if (c.failed_flush_before) {
      // This run writes its new copies and then fails at the flush, leaving them beside their
      // targets for the run under test.
      testing_support::FlushRecorder failing;
      failing.failure = std::error_code(EIO, std::system_category());
      InstallOps o = ops;
      failing.use_in(o);
      ASSERT_FALSE(
          install_version_task(engine, testing_support::channel_with_seq(2), r2.manifest, o));
    }
    // The conditional yields a temporary copy in both cases, and binding it to a const reference
    // keeps it alive to the end of the loop body.
    const Tree& before = c.from_v1 ? v1 : Tree{};
    const Tree& after = c.to == &r1 ? v1 : v2;

    testing_support::FlushRecorder flushes;
    InstallOps o = ops;
    flushes.use_in(o);
    std::vector<fs::path> moved;
    // Called at the start of the flush, when the folder must still look as it did before the run:
    // old files with old content, added files absent.
    flushes.before_finish = [&] {
      EXPECT_TRUE(moved.empty()) << c.name;
      EXPECT_EQ(state().phase, Phase::Downloading) << c.name;
      for (const auto& [p, bytes] : after) {
        auto old = before.find(p);
        if (old == before.end())
          EXPECT_FALSE(fs::exists(game / p)) << c.name << ": " << p;
        else
          EXPECT_EQ(slurp(game / p), old->second) << c.name << ": " << p;
      }
    };
    o.rename.rename = [&](const fs::path& from, const fs::path& to) {
      // A flush is recorded after the inner flusher returns, so a count of one here means that it
      // has finished and not merely begun.
      EXPECT_EQ(flushes.finishes.size(), 1u) << c.name << ": " << to;
      // Keeps the source path, because the flush covers the new copies under their temporary names
      // and not the targets.
      moved.push_back(from);
      return sys::rename_replace(from, to);
    };

    auto rep = install_version_task(engine, testing_support::channel_with_seq(c.to == &r1 ? 1 : 2),
                                    c.to->manifest, o);

    ASSERT_TRUE(rep) << c.name << ": " << rep.error().display();
    EXPECT_EQ(read_tree(game), after) << c.name;
    EXPECT_EQ(flushes.handed.size(), c.written) << c.name;
    EXPECT_EQ(moved.size(), c.moved) << c.name;
    ASSERT_EQ(flushes.finishes.size(), 1u) << c.name;
    const auto& flush = flushes.finishes[0];
    const std::set<fs::path> covered(flush.files.begin(), flush.files.end());
    // A copy moved without being listed in the flush would fail here, including one taken over
    // from an earlier run.
    for (const fs::path& m : moved) EXPECT_TRUE(covered.count(m)) << c.name << ": " << m;
    // The crash tests can end the run at the flush itself.
    EXPECT_GT(flush.fault_points_after, flush.fault_points_before) << c.name;
  }
}

TEST_F(InstallTest, PauseInEachStageThenResume) {
  const Tree tree = first_tree();
  const ReleaseInfo r = release("1.0.0", tree);
  struct Case {
    const char* stage;
    // With 1, the copying loop sees the flag before its first chunk and fails itself. With 2, all
    // chunks are in the cache and the pause is noticed later, during assembly.
    int pause_on_download;  // 1: before fetching, 2: after
    Phase phase;
  };
  for (const Case& c :
       {Case{"downloading", 1, Phase::Downloading}, Case{"assembling", 2, Phase::Downloading}}) {
    fs::remove_all(game);
    // Taken from the fixture's hook, which stays unchanged, so the resuming install further down
    // runs without a pause.
    auto copy = ops.download;
    InstallOps paused = ops;
    paused.download = [&](const Engine& e, std::span<const ChunkRef> ch, std::uint32_t m) {
      if (c.pause_on_download == 1) e.progress->request_cancel();
      auto got = copy(e, ch, m);
      if (c.pause_on_download == 2) e.progress->request_cancel();
      return got;
    };
    auto rep =
        install_version_task(engine, testing_support::channel_with_seq(1), r.manifest, paused);
    ASSERT_FALSE(rep) << c.stage;
    EXPECT_EQ(rep.error().code, "E_CANCELLED") << c.stage;
    EXPECT_EQ(state().phase, c.phase) << c.stage;
    EXPECT_EQ(read_tree(game), Tree{}) << c.stage;
    EXPECT_EQ(engine->progress->snapshot().stage, Stage::Idle);
    // The flag outlasts the paused run. The next install still goes ahead without the test
    // clearing it.
    EXPECT_TRUE(engine->progress->cancel_requested());

    install_ok(r);
    EXPECT_EQ(read_tree(game), tree) << c.stage;
    EXPECT_EQ(state().phase, Phase::Ready) << c.stage;
  }
}

}  // namespace
}  // namespace morvane
