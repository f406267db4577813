// Verification of an install folder: what it records, what it drops, what it
// counts, and that a cancelled run leaves the state file alone.

#include "morvane-engine/verify.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "install_support.h"
#include "log_capture.h"
#include "morvane-engine/fsutil.h"
#include "quillet-core/hash.h"
#include "temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using quillet::FileState;
using quillet::Manifest;
using quillet::Phase;
using quillet::State;
using testing_support::LogCapture;
using testing_support::TempDir;

constexpr std::int64_t kTime = 1'700'000'000;

void set_mtime(const fs::path& p, std::int64_t secs) {
  const timespec times[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

void overwrite(const fs::path& p, std::string_view bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An install folder with three good files and the manifest that lists them.
class VerifyTest : public ::testing::Test {
 protected:
  TempDir dir;
  Manifest manifest;
  EngineRef engine;

  void SetUp() override {
    add("VARGA_FIELD/Binaries/Game.exe", std::string(3 * 1024 * 1024 + 17, 'x'));  // 4 reads
    add("VARGA_FIELD/Content/a.pak", "pak bytes");
    add("empty.txt", "");
    engine = testing_support::make_engine(dir.path());
  }

  void add(const std::string& path, const std::string& bytes) {
    set_mtime(dir.write(path, bytes), kTime);
    quillet::FileEntry e;
    e.path = path;
    e.size = bytes.size();
    e.sha256 = quillet::sha256_hex(bytes);
    manifest.files.push_back(e);
    manifest.total_size += bytes.size();
  }

  FileState good(std::size_t i) const {
    const auto& e = manifest.files[i];
    return {e.size, kTime, e.sha256};
  }

  State saved_state() const {
    auto s = load_state(engine->root);
    EXPECT_TRUE(s && *s);
    return s && *s ? **s : State{};
  }
};

TEST_F(VerifyTest, VerifyFileCountsWhatItReadsAndJudgesTheFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool good;
    std::uint64_t done;
  };
  const std::uint64_t size = manifest.files[1].size;
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&) {}, true, size},
      // Nothing to read, nothing counted: `done` ends below the total.
      {"deleted", [](const fs::path& p) { fs::remove(p); }, false, 0},
      // The expected size is counted although only 3 bytes are there: not read.
      {"truncated", [](const fs::path& p) { fs::resize_file(p, 3); }, false, size},
      {"grown", [](const fs::path& p) { overwrite(p, "pak bytes and more"); }, false, size},
      {"same size, other bytes", [](const fs::path& p) { overwrite(p, "PAK BYTES"); }, false, size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / "VARGA_FIELD/Content/a.pak";
    overwrite(p, "pak bytes");
    set_mtime(p, kTime);
    c.change(p);
    engine->progress->set_phase(Stage::Verifying, 0);
    const VerifiedFile r = verify_file(*engine, manifest.files[1]);
    EXPECT_EQ(r.path, "VARGA_FIELD/Content/a.pak");
    EXPECT_EQ(r.state.has_value(), c.good);
    if (c.good) {
      EXPECT_EQ(*r.state, good(1));
    }
    EXPECT_EQ(engine->progress->done(), c.done);
    EXPECT_EQ(engine->progress->snapshot().item, "VARGA_FIELD/Content/a.pak");
  }
}

TEST_F(VerifyTest, VerifyFileReadsLargeFilesWholeAndStopsOnCancel) {
  engine->progress->set_phase(Stage::Verifying, 0);
  VerifiedFile r = verify_file(*engine, manifest.files[0]);
  ASSERT_TRUE(r.state);
  EXPECT_EQ(*r.state, good(0));
  EXPECT_EQ(engine->progress->done(), manifest.files[0].size);

  engine->progress->set_phase(Stage::Verifying, 0);
  engine->progress->request_cancel();
  r = verify_file(*engine, manifest.files[0]);
  EXPECT_FALSE(r.state);
  EXPECT_EQ(engine->progress->done(), 0u);
}

TEST_F(VerifyTest, GoodReadyInstallIsRecordedAfreshAndStaysReady) {
  State before;
  before.channel = "beta";
  before.installed_version = "1.0.0";
  before.seen_seq = 7;
  before.files["VARGA_FIELD/Binaries/Game.exe"] = {1, 2, "stale"};
  before.files["not/in/manifest.txt"] = {5, 6, "kept"};
  ASSERT_TRUE(save_state(engine->root, before));
  engine->progress->request_cancel();  // left over from an earlier run: cleared at the start

  LogCapture log;
  auto r = verify_installation(*engine, manifest);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (VerifyReport{{}, 3}));
  EXPECT_EQ(log.count(log::Level::Info, "полная проверка: файлов 3, повреждено 0: []"), 1u);

  State expected = before;  // files the state did not list are recorded too
  for (std::size_t i = 0; i < manifest.files.size(); ++i)
    expected.files[manifest.files[i].path] = good(i);
  EXPECT_EQ(saved_state(), expected);

  const ProgressSnapshot s = engine->progress->snapshot();
  EXPECT_EQ(s.stage, Stage::Idle);
  EXPECT_EQ(s.total, 0u);
}

// Damage drops the record and marks only a ready install broken; nothing else
// of the state changes. Without a state file a fresh one is made.
TEST_F(VerifyTest, PhaseAfterVerification) {
  struct Case {
    std::optional<Phase> before;  // none: no state file
    bool damage;
    Phase after;
  };
  const std::vector<Case> cases = {
      {Phase::Ready, false, Phase::Ready},
      {Phase::Ready, true, Phase::Broken},
      {std::nullopt, false, Phase::Ready},
      {std::nullopt, true, Phase::Broken},
      {Phase::Downloading, true, Phase::Downloading},
      {Phase::Committing, true, Phase::Committing},
      {Phase::Broken, false, Phase::Broken},
  };
  const fs::path pak = dir / "VARGA_FIELD/Content/a.pak";
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.before ? phase_name(*c.before) : "no state")
                                      << (c.damage ? ", damaged" : ", good"));
    fs::remove_all(dir / ".morvane");
    State before;
    before.channel = "test";
    if (c.before) {
      before.phase = *c.before;
      before.installed_version = "1.0.0";
      before.target_version = "1.1.0";
      before.seen_seq = 3;
      before.files["VARGA_FIELD/Content/a.pak"] = {1, 1, "old"};
      before.files["Saved/notes.txt"] = {2, 2, "kept"};
      ASSERT_TRUE(save_state(engine->root, before));
    }
    overwrite(pak, c.damage ? "PAK BYTES" : "pak bytes");
    set_mtime(pak, kTime);

    LogCapture log;
    auto r = verify_installation(*engine, manifest);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->damaged, c.damage ? std::vector<std::string>{"VARGA_FIELD/Content/a.pak"}
                                   : std::vector<std::string>{});
    if (c.damage) {
      EXPECT_EQ(log.count(log::Level::Info,
                          "полная проверка: файлов 3, повреждено 1: "
                          "[\"VARGA_FIELD/Content/a.pak\"]"),
                1u);
    }

    State expected = before;
    expected.phase = c.after;
    expected.files["VARGA_FIELD/Binaries/Game.exe"] = good(0);
    expected.files["empty.txt"] = good(2);
    if (c.damage)
      expected.files.erase("VARGA_FIELD/Content/a.pak");
    else
      expected.files["VARGA_FIELD/Content/a.pak"] = good(1);
    EXPECT_EQ(saved_state(), expected);
  }
}

TEST_F(VerifyTest, ManyFilesComeBackInManifestOrder) {
  for (int i = 0; i < 40; ++i) {
    const std::string path = "many/f" + std::to_string(i);
    // Sizes out of step with the order, so largest-first scheduling shuffles them.
    add(path, std::string(static_cast<std::size_t>((i * 7919) % 5000), 'a' + i % 26));
    if (i % 3 == 0) overwrite(dir / path, "changed");
  }
  LogCapture log;
  auto r = verify_installation(*engine, manifest);
  ASSERT_TRUE(r) << r.error().display();
  std::vector<std::string> expected;
  for (int i = 0; i < 40; i += 3) expected.push_back("many/f" + std::to_string(i));
  EXPECT_EQ(r->damaged, expected);
  EXPECT_EQ(r->checked, manifest.files.size());
}

TEST_F(VerifyTest, CancelDuringTheRunLeavesTheStateFileAlone) {
  State before;
  before.channel = "test";
  before.files["VARGA_FIELD/Content/a.pak"] = {1, 1, "old"};
  ASSERT_TRUE(save_state(engine->root, before));
  const std::string state_bytes = TempDir::read(state_path(engine->root));

  // A pipe among the files holds its reader until the "player" has pressed pause.
  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  quillet::FileEntry e;
  e.path = "pipe";
  e.sha256 = quillet::sha256_hex("");
  manifest.files.push_back(e);
  std::thread player([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY);  // returns once verification opened it
    engine->progress->request_cancel();
    ::close(fd);
  });
  auto r = verify_installation(*engine, manifest);
  player.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), cancelled_error());
  EXPECT_EQ(engine->progress->snapshot().stage, Stage::Idle);
  EXPECT_EQ(TempDir::read(state_path(engine->root)), state_bytes);
}

TEST_F(VerifyTest, UnreadableStateFailsAndIsLeftAlone) {
  dir.write(".morvane/state.json", "not json");
  auto r = verify_installation(*engine, manifest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_JSON");
  EXPECT_EQ(TempDir::read(dir / ".morvane/state.json"), "not json");
}

TEST(FileTime, UnixSecondsRoundDownAndStopAt1970) {
  const std::uint64_t epoch = 116'444'736'000'000'000;
  const std::vector<std::pair<std::uint64_t, std::int64_t>> cases = {
      {0, 0},
      {epoch - 1, 0},
      {epoch, 0},
      {epoch + 9'999'999, 0},
      {epoch + 10'000'000, 1},
      {epoch + 17'000'000'000'000'000 + 5, 1'700'000'000},
  };
  for (const auto& [ticks, secs] : cases)
    EXPECT_EQ(sys::unix_seconds_from_file_time(ticks), secs) << ticks;
}

}  // namespace
}  // namespace morvane
