// The whole road against the loopback content service: channel, manifest,
// chunk downloads and the install, with releases made by the release builder.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <thread>

#include "fake_clock.h"
#include "install_support.h"
#include "loopback_engine.h"
#include "morvane-engine/fetch.h"
#include "morvane-engine/install.h"
#include "morvane-engine/verify.h"
#include "morvane-testserver/test_server.h"
#include "temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using quillet::Phase;
using release::ReleaseInfo;
using testing_support::random_bytes;
using testing_support::read_tree;
using testing_support::slurp;
using testing_support::text_bytes;
using testing_support::Tree;
using testserver::Answer;

// Each test publishes one or more releases into a store, then runs the engine against a loopback
// server that serves the store's files. The members share one temporary folder, and publish() must
// come before run(), because it creates the engine.
class InstallRoad : public testing_support::LoopbackEngine {
 protected:
  fs::path store = dir / "store";
  fs::path game = dir / "game";
  testserver::Server server;
  // Null until the first publish(), which supplies the key line the engine is built with.
  EngineRef engine;
  testing_support::FakeClock no_wait;  // the channel retries need no real wait

  // Builds the version into the store and serves the whole store.
  ReleaseInfo publish(const std::string& version, std::uint64_t seq, const Tree& tree) {
    release::ReleaseOptions opts;
    opts.seq = seq;
    ReleaseInfo r = testing_support::build_release(dir.path(), store, version, tree, opts);
    // The whole store is walked again on each publish, so files rewritten by the new version and
    // chunks from earlier ones are both served from their current bytes.
    for (const auto& e : fs::recursive_directory_iterator(store)) {
      if (!e.is_regular_file()) continue;
      Answer a = Answer::ok(slurp(e.path()));
      // Partial requests have to be honoured for a broken-off chunk download to continue instead
      // of starting over.
      a.range = testserver::RangeMode::Honour;
      server.set_default("/launcher/" + fs::relative(e.path(), store).generic_string(), a);
    }
    // Later publishes keep the same engine and game folder, which makes the next run() an update
    // rather than a fresh install.
    if (!engine) {
      trusted_key = r.key_line;
      engine = make_engine(server.url("/launcher/"), game);
    }
    return r;
  }

  // Counts requests, not distinct chunks, since the server started. A test about one run takes the
  // difference around it, and a chunk asked for twice counts twice.
  std::size_t chunk_requests() const {
    std::size_t n = 0;
    for (const auto& q : server.requests())
      if (q.path.starts_with("/launcher/chunks/")) ++n;
    return n;
  }

  // Goes through channel, manifest and install in that order and returns the first error met. No
  // operations are passed to the install, so it uses its defaults and the chunks come over HTTP.
  CmdResult<InstallReport> run() {
    auto channel = fetch_channel(*engine, no_wait);
    if (!channel) return quillet::fail(channel.error());
    auto manifest = load_version_manifest(*engine, channel->channel);
    if (!manifest) return quillet::fail(manifest.error());
    return install_version_task(engine, channel->channel, *manifest);
  }

  // A failed run is recorded as a test failure and yields an empty report, so the checks after it
  // still execute.
  InstallReport run_ok() {
    auto r = run();
    if (!r) {
      ADD_FAILURE() << r.error().display();
      return {};
    }
    return *r;
  }

  // The first dereference unwraps the load result, the second the optional state, so a state must
  // already have been saved.
  quillet::State state() { return **load_state(engine->root); }
};

Tree game_v1() {
  return {
      {"Game/Binaries/game.bin", random_bytes(60000, 1)},
      {"Game/Content/data.pak", random_bytes(90000, 2)},
      {"Game/Content/notes.txt", text_bytes(20000, 3)},
      {"Game/old.txt", text_bytes(3000, 4)},
  };
}

TEST_F(InstallRoad, InstallThenUpdateFetchingOnlyWhatChanged) {
  const Tree v1 = game_v1();
  const ReleaseInfo r1 = publish("1.0.0", 1, v1);
  const InstallReport first = run_ok();
  EXPECT_EQ(read_tree(game), v1);
  EXPECT_EQ(first.chunks_downloaded, r1.chunks);
  EXPECT_EQ(first.bytes_downloaded, r1.stored_bytes);
  EXPECT_EQ(chunk_requests(), r1.chunks);

  Tree v2 = v1;
  // Both edits overwrite bytes in place and keep the file sizes: 200 bytes in the middle of 90000,
  // and 10 near the start of 60000.
  v2["Game/Content/data.pak"].replace(45000, 200, random_bytes(200, 5));
  v2["Game/Binaries/game.bin"].replace(100, 10, random_bytes(10, 6));
  v2.erase("Game/old.txt");
  v2["Game/new.txt"] = text_bytes(2000, 7);
  const ReleaseInfo r2 = publish("2.0.0", 2, v2);
  // Taken after the second publish and before the run, so the difference below belongs to the
  // update alone.
  const std::size_t before = chunk_requests();

  const InstallReport update = run_ok();

  EXPECT_EQ(read_tree(game), v2);
  EXPECT_EQ(state().installed_version, "2.0.0");
  EXPECT_EQ(state().seen_seq, 2u);
  // The three are game.bin, data.pak and new.txt. notes.txt is unchanged and is not assembled
  // again.
  EXPECT_EQ(update.files_assembled, 3u);
  EXPECT_EQ(update.files_deleted, 1u);
  EXPECT_EQ(chunk_requests() - before, update.chunks_downloaded);
  EXPECT_EQ(update.chunks_downloaded, update.chunks_needed - update.chunks_local);
  // Only the chunks around the edits and the new file travel.
  EXPECT_GT(update.chunks_local, 0u);
  EXPECT_LT(update.bytes_downloaded, r2.stored_bytes / 3);
}

TEST_F(InstallRoad, RepairAfterFilesAreDamagedDeletedOrTruncated) {
  const Tree v1 = game_v1();
  const ReleaseInfo r1 = publish("1.0.0", 1, v1);
  run_ok();
  // Three of the four files are harmed, each in its own way: missing, cut from 90000 to 50000
  // bytes, and altered with its size kept. notes.txt stays whole.
  fs::remove(game / "Game/old.txt");
  fs::resize_file(game / "Game/Content/data.pak", 50000);
  {
    std::string bin = v1.at("Game/Binaries/game.bin");
    // One flipped byte leaves the length at 60000, so a size comparison alone would miss this
    // damage.
    bin[30000] ^= 0x5a;
    testing_support::put_file(game / "Game/Binaries/game.bin", bin);
  }

  auto checked = verify_installation(*engine, r1.manifest);
  ASSERT_TRUE(checked) << checked.error().display();
  EXPECT_EQ(checked->damaged.size(), 3u);
  EXPECT_EQ(state().phase, Phase::Broken);
  const InstallReport repair = run_ok();

  EXPECT_EQ(read_tree(game), v1);
  EXPECT_EQ(repair.files_assembled, 3u);
  EXPECT_EQ(state().phase, Phase::Ready);
  // What is left of the damaged files still serves: not every chunk travels again.
  EXPECT_GT(repair.chunks_local, 0u);
}

TEST_F(InstallRoad, PauseWhileDownloadingThenResume) {
  const Tree v1 = game_v1();
  const ReleaseInfo r1 = publish("1.0.0", 1, v1);
  // One chunk comes slowly, so the pause finds the download under way.
  const auto& slow = r1.manifest.files.front().chunks.front();
  const std::string slow_path = "/launcher/" + release::chunk_file(slow.h);
  Answer trickle = Answer::ok(slurp(store / release::chunk_file(slow.h)));
  trickle.range = testserver::RangeMode::Honour;
  // At 64 bytes every 20 ms, a stored chunk of 1024 bytes takes about 16 steps, some 320 ms, which
  // leaves time to cancel midway.
  trickle.trickle_interval = std::chrono::milliseconds(20);
  trickle.trickle_bytes = 64;
  server.push(slow_path, trickle);
  std::thread player([&] {
    const fs::path part = chunk_part_path(engine->root, slow.h);
    std::error_code ec;
    // A missing file makes file_size return its error value, which is not zero, and sets ec. The
    // second test therefore keeps the loop waiting until the part file exists and holds at least
    // one byte.
    while (fs::file_size(part, ec) == 0 || ec)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    engine->progress->request_cancel();
  });

  auto paused = run();
  // Joined before any ASSERT, because an ASSERT returns from the test and destroying a joinable
  // thread ends the process.
  player.join();

  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().code, "E_CANCELLED");
  EXPECT_EQ(state().phase, Phase::Downloading);
  EXPECT_EQ(read_tree(game), Tree{});

  // The cancel flag was set by the other thread and is not cleared here; a new run has to go ahead
  // regardless.
  run_ok();
  EXPECT_EQ(read_tree(game), v1);
  EXPECT_EQ(state().phase, Phase::Ready);
  // The slow chunk went on from where it stopped.
  const auto asked = server.requests(slow_path);
  // The first request was cut off by the pause. The last must carry a Range header, which shows a
  // continuation and not a full download.
  ASSERT_GE(asked.size(), 2u);
  EXPECT_TRUE(asked.back().range().has_value());
}

// A real small volume, when this process may mount one.
class SmallVolume {
 public:
  explicit SmallVolume(const fs::path& dir) : dir_(dir) {
    // The mount point has to exist before mount is called. Without the privilege to mount,
    // mounted_ stays false and the test skips itself.
    fs::create_directories(dir);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallVolume() {
    // A lazy detach succeeds even while something still uses the volume. In the test the volume is
    // declared after the temporary folder, so it is unmounted before that folder is removed.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

TEST(InstallDiskFull, OnARealSmallVolume) {
  testing_support::TempDir tmp;
  SmallVolume volume(tmp / "small");
  if (!volume.mounted()) GTEST_SKIP() << "cannot mount a small volume here";
  const fs::path store = tmp / "store";
  // Random bytes do not compress, so the cached chunks take about 600 KiB of the 1024 KiB volume
  // and leave too little for the 600 KiB file. The store lies outside the volume and uses none of
  // it.
  const Tree tree = {{"big.bin", random_bytes(600 * 1024, 1)}};
  release::ReleaseOptions opts;
  opts.chunking = {64 * 1024, 256 * 1024, 2 * 1024 * 1024};
  const ReleaseInfo r = testing_support::build_release(tmp.path(), store, "1.0.0", tree, opts);
  EngineRef engine = testing_support::make_engine(tmp / "small/game");
  InstallOps ops = testing_support::store_ops(store);
  const auto channel = testing_support::channel_with_seq(1);

  // The volume's own free space is far below the need and its margin.
  auto refused = install_version_task(engine, channel, r.manifest, ops);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "E_NOSPACE");
  // The need is about 1.2 MB, stored chunks plus the file itself, which rounds to 0.00 at two
  // decimals.
  EXPECT_TRUE(refused.error().message.starts_with("недостаточно места: нужно 0.00 ГБ"));

  // Past the check, the disk fills while the file is written.
  ops.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(); };
  auto full = install_version_task(engine, channel, r.manifest, ops);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "E_IO") << full.error().display();
  EXPECT_TRUE(full.error().message.starts_with("ввод-вывод: ")) << full.error().message;
  // The run ended before the commit, so the phase still says downloading and the target file does
  // not exist.
  EXPECT_EQ((*load_state(engine->root))->phase, Phase::Downloading);
  EXPECT_FALSE(fs::exists(tmp / "small/game/big.bin"));
}

}  // namespace
}  // namespace morvane
