/*
 * Runs assemble_all on a release of three small files and checks what it leaves on disk, in the
 * done set and with the flusher. The fixture puts every chunk into the cache beforehand, and the
 * tests then alter an input, such as a listed digest, a cached chunk or a target folder, or press
 * pause halfway. Finished files are looked for under their .morvane-new names, beside the place
 * where the game file belongs.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "install_support.h"
#include "log_capture.h"
#include "morvane-engine/install.h"
#include "temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using quillet::ChunkRef;
using release::ReleaseInfo;
using testing_support::random_bytes;
using testing_support::slurp;
using testing_support::Tree;

class AssembleTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;
  fs::path store = tmp / "store";
  fs::path game = tmp / "game";
  EngineRef engine = testing_support::make_engine(game);
  ReleaseInfo r;
  ChunkSources sources;
  LocalChunks local;
  testing_support::FlushRecorder flushes;
  // Created from flushes in SetUp; declared after it, so it is destroyed first.
  std::unique_ptr<sys::FileFlusher> flusher;

  // With all chunks in the cache, assembly can succeed although sources and local stay empty.
  void SetUp() override {
    r = testing_support::build_release(tmp.path(), store, "1.0.0",
                                       {{"a.bin", random_bytes(4000, 1)},
                                        {"b.bin", random_bytes(4000, 2)},
                                        {"blocked/c.bin", random_bytes(4000, 3)}});
    std::vector<ChunkRef> all;
    for (const auto& f : r.manifest.files) all.insert(all.end(), f.chunks.begin(), f.chunks.end());
    fs::create_directories(chunk_cache_dir(engine->root));
    ASSERT_TRUE(testing_support::copy_chunks(store, *engine, all));
    engine->progress->set_phase(Stage::Assembling, 0);
    flusher = flushes.flusher();
  }

  // An unknown path marks the test as failed but still yields 0, so the caller goes on with the
  // first file.
  std::size_t index(std::string_view path) const {
    for (std::size_t i = 0; i < r.manifest.files.size(); ++i)
      if (r.manifest.files[i].path == path) return i;
    ADD_FAILURE() << path;
    return 0;
  }
};

TEST_F(AssembleTest, FirstFailureInListOrderWhateverFinishedFirst) {
  // b.bin's digest is wrong; c.bin's folder cannot be made, a file is in its way.
  quillet::Manifest m = r.manifest;
  // The value has the form of a digest, 64 hex digits, so it is the comparison that fails.
  m.files[index("b.bin")].sha256 = std::string(64, '0');
  testing_support::put_file(game / "blocked", "a file");
  const std::size_t a = index("a.bin"), b = index("b.bin"), c = index("blocked/c.bin");
  struct Case {
    std::vector<std::size_t> files;
    const char* code;
  };
  // In {a, b, c} the wrong digest of b comes before the blocked c, hence E_FILEHASH. In the other
  // two orders c comes before b, hence E_IO, whichever of them failed earlier in time.
  for (const Case& k :
       {Case{{a, b, c}, "E_FILEHASH"}, Case{{a, c, b}, "E_IO"}, Case{{c, a, b}, "E_IO"}}) {
    AssembledSet done;
    auto got = assemble_all(*engine, m, k.files, sources, local, done, *flusher);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, k.code);
    // Files before the failing one count as assembled; the rest are dropped.
    EXPECT_EQ(done.count(a), k.files[0] == a ? 1u : 0u);
  }
  EXPECT_FALSE(fs::exists(game / "b.bin.morvane-new"));  // a wrong file is not kept
  EXPECT_EQ(slurp(game / "a.bin.morvane-new"), random_bytes(4000, 1));
}

TEST_F(AssembleTest, WrongFileDigestRemovesTheNewFile) {
  quillet::Manifest m = r.manifest;
  m.files[index("a.bin")].sha256 = std::string(64, 'f');
  AssembledSet done;
  const std::size_t files[] = {index("a.bin")};
  auto got = assemble_all(*engine, m, files, sources, local, done, *flusher);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), CmdError("E_FILEHASH", "хеш файла a.bin не совпал"));
  EXPECT_FALSE(fs::exists(game / "a.bin.morvane-new"));
  EXPECT_TRUE(done.empty());
}

TEST_F(AssembleTest, DamagedChunkLeavesTheFileForAnotherPass) {
  const ChunkRef& bad = r.manifest.files[index("a.bin")].chunks.at(1);
  testing_support::put_file(chunk_cache_path(engine->root, bad.h), "garbage");
  AssembledSet done;
  const std::size_t files[] = {index("a.bin"), index("b.bin")};
  testing_support::LogCapture log;

  auto got = assemble_all(*engine, r.manifest, files, sources, local, done, *flusher);

  ASSERT_TRUE(got) << got.error().display();
  // A damaged chunk is no error: the call succeeds and names the chunk, and its cached copy is
  // deleted below, so it can be fetched anew before another pass.
  EXPECT_EQ(*got, DamagedSet{bad.h});
  EXPECT_EQ(done, AssembledSet{index("b.bin")});
  EXPECT_FALSE(fs::exists(game / "a.bin.morvane-new"));
  EXPECT_FALSE(fs::exists(chunk_cache_path(engine->root, bad.h)));
  EXPECT_EQ(log.count(log::Level::Warn, fmt::format("чанк {} для a.bin: ", bad.h)), 1u);
}

// A file reaches the flusher once it is whole, verified and executable as
// listed, as nothing writes it after that; a file that fails never does.
TEST_F(AssembleTest, OnlyFinishedFilesAreHandedToTheFlusher) {
  quillet::Manifest m = r.manifest;
  m.files[index("b.bin")].exec = true;
  m.files[index("blocked/c.bin")].sha256 = std::string(64, '0');
  const ChunkRef& bad = m.files[index("a.bin")].chunks.at(1);
  testing_support::put_file(chunk_cache_path(engine->root, bad.h), "garbage");
  const std::size_t files[] = {index("a.bin"), index("b.bin"), index("blocked/c.bin")};
  AssembledSet done;
  testing_support::LogCapture log;

  auto got = assemble_all(*engine, m, files, sources, local, done, *flusher);

  ASSERT_FALSE(got);
  // The code comes from blocked/c.bin; the damaged chunk of a.bin would only have been reported in
  // the returned set.
  EXPECT_EQ(got.error().code, "E_FILEHASH");
  ASSERT_EQ(flushes.handed.size(), 1u);
  EXPECT_EQ(flushes.handed[0].path, new_file_path(join_rel(engine->root, "b.bin")));
  EXPECT_EQ(flushes.handed[0].bytes, random_bytes(4000, 2));
  EXPECT_TRUE(flushes.handed[0].executable);
  // Assembly hands files over but does not ask the flusher to finish.
  EXPECT_TRUE(flushes.finishes.empty());
}

TEST_F(AssembleTest, NothingLeftToDo) {
  AssembledSet done{index("a.bin")};
  const std::size_t some[] = {index("a.bin")};
  for (std::span<const std::size_t> files :
       {std::span<const std::size_t>(), std::span<const std::size_t>(some)}) {
    auto got = assemble_all(*engine, r.manifest, files, sources, local, done, *flusher);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
  }
  // The done set alone decides: a.bin is skipped although no new file of it exists.
  EXPECT_FALSE(fs::exists(game / "a.bin.morvane-new"));
}

// The pause comes while a file is half written: its second chunk is read from
// a pipe that the test fills only after it has pressed pause.
TEST_F(AssembleTest, PauseWhileWritingRemovesOnlyThatFile) {
  const auto& a = r.manifest.files[index("a.bin")];
  // The pause falls into the second chunk, so a third is needed to show that writing stops.
  ASSERT_GE(a.chunks.size(), 3u);
  const fs::path cached = chunk_cache_path(engine->root, a.chunks[1].h);
  const std::string stored = slurp(cached);
  fs::remove(cached);
  // A reader that opens a FIFO blocks until a writer appears, which holds the worker at exactly
  // this chunk.
  ASSERT_EQ(::mkfifo(cached.c_str(), 0600), 0);
  // b.bin's new copy is complete from an earlier pass and must stay.
  testing_support::put_file(game / "b.bin.morvane-new", "complete");
  AssembledSet done{index("b.bin")};
  const std::size_t files[] = {index("a.bin"), index("b.bin")};

  std::thread player([&] {
    int fd = -1;
    // The tries are bounded, at least 30 s in all, so a worker that never opens the pipe fails the
    // test.
    for (int tries = 0; fd < 0 && tries < 30000; ++tries) {
      fd = ::open(cached.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the reader is there
      if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(fd, 0);
    // Only now: the worker is past its check before the second chunk, with the first written.
    engine->progress->request_cancel();
    // Back in blocking mode, the write waits for the reader to drain the pipe and delivers the
    // whole chunk in one call.
    ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
    ASSERT_EQ(::write(fd, stored.data(), stored.size()), static_cast<ssize_t>(stored.size()));
    ::close(fd);
  });
  auto got = assemble_all(*engine, r.manifest, files, sources, local, done, *flusher);
  player.join();

  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), cancelled_error());
  EXPECT_FALSE(fs::exists(game / "a.bin.morvane-new"));
  EXPECT_EQ(slurp(game / "b.bin.morvane-new"), "complete");
  // The second chunk was already being read when the pause came, so it still counts; the third was
  // never begun.
  EXPECT_EQ(engine->progress->done(), a.chunks[0].s + a.chunks[1].s);
}

}  // namespace
}  // namespace morvane
