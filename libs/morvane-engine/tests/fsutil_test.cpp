/*
 * Runs the engine's file helpers against real temporary folders, so results are judged by what is
 * left on the disk as well as by the returned status. Only the lock retries are simulated: a
 * scripted rename and a fake clock stand in for a busy file and for the waits. Failures are
 * compared by error code, since callers tell a lock, a full disk and a refusal apart by it.
 * Lookups that find nothing are not failures: a missing state, folder or link target gives an
 * empty or zero result. The tests share no state, as each builds its own folder.
 */
#include "morvane-engine/fsutil.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "log_capture.h"
#include "quillet-core/hash.h"
#include "temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::TempDir;

// Wraps an errno value in the generic category, so a scripted failure looks like one reported by a
// system call.
std::error_code os(int number) {
  return {number, std::generic_category()};
}

// ---- write_atomic ----

TEST(WriteAtomicTest, CreatesServiceFolderAndLeavesNoTemporaryFile) {
  TempDir dir;
  // The service folder does not exist yet, so the write has to create it before it can open its
  // temporary file there.
  const fs::path target = state_path(dir.path());
  ASSERT_TRUE(write_atomic(target, "{\"schema\": 1}\n").ok());
  EXPECT_EQ(TempDir::read(target), "{\"schema\": 1}\n");
  EXPECT_FALSE(fs::exists(dir / ".morvane/state.tmp-write"));

  // A leftover of an earlier failed write is replaced, and the new content wins.
  dir.write(".morvane/state.tmp-write", "stale and much longer than the new content");
  // The leftover is 42 characters and the new content 3: a temporary file opened without
  // truncation would carry 39 stale characters into the target.
  ASSERT_TRUE(write_atomic(target, "new").ok());
  EXPECT_EQ(TempDir::read(target), "new");
  EXPECT_FALSE(fs::exists(dir / ".morvane/state.tmp-write"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / ".morvane"))
    names.push_back(e.path().filename().string());
  // Listing the whole folder also catches a leftover under some other name than the one checked
  // above.
  EXPECT_EQ(names, std::vector<std::string>{"state.json"});
}

TEST(WriteAtomicTest, FailedRenameLeavesOldTargetInPlace) {
  TempDir dir;
  // A folder that is not empty cannot be replaced by a file.
  dir.write("target.json/keep", "old");
  // The temporary name replaces the last extension, so target.json is written through
  // target.tmp-write in the same folder.
  const CmdStatus r = write_atomic(dir / "target.json", "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "E_IO");
  EXPECT_EQ(TempDir::read(dir / "target.json/keep"), "old");
  // The temporary file was complete before the rename was tried.
  EXPECT_EQ(TempDir::read(dir / "target.tmp-write"), "new");
}

TEST(WriteAtomicTest, ParentThatIsAFileFails) {
  TempDir dir;
  dir.write("blocker", "x");
  // A regular file cannot hold the folder "sub", so this fails while the parents are being made,
  // before there is anything to rename.
  const CmdStatus r = write_atomic(dir / "blocker/sub/state.json", "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "E_IO");
}

// Writers of one target share its temporary file, and so do targets whose names differ
// only in the extension; each write must still land whole, in its own target.
TEST(WriteAtomicTest, ConcurrentWritesSharingATemporaryFileNeverMix) {
  const std::vector<std::vector<std::string>> cases = {
      {"channel-test.json"},
      {"1.0.0+b.json.sig", "1.0.0+b.json.json"},  // both through 1.0.0+b.json.tmp-write
  };
  for (const auto& names : cases) {
    SCOPED_TRACE(names[0]);
    TempDir dir;
    constexpr int kWriters = 6;
    constexpr int kRounds = 30;
    constexpr std::size_t kSize = 200 * 1024;
    // Writer w writes target w % n, always in its own letter.
    auto target = [&](int writer) { return dir / names[writer % names.size()]; };
    auto letter = [](int writer) { return static_cast<char>('a' + writer); };
    // Each target gets sound content before the threads start; otherwise the reader could look
    // before the first rename and count a missing file as torn.
    for (int w = 0; w < static_cast<int>(names.size()); ++w)
      ASSERT_TRUE(write_atomic(target(w), std::string(kSize, letter(w))).ok());
    // Whole, and written by one of the target's own writers.
    auto sound = [&](int first_writer, const std::string& s) {
      // The size is compared first, so s[0] is read only when the content is not empty. A mix of
      // two writers' letters fails the second test.
      if (s.size() != kSize || s.find_first_not_of(s[0]) != std::string::npos) return false;
      // Steps through the writers of one target. With two names, target 0 belongs to writers 0, 2
      // and 4 (letters a, c, e) and target 1 to 1, 3 and 5 (b, d, f), so a letter from the other
      // group means content landed under the wrong name.
      for (int w = first_writer; w < kWriters; w += static_cast<int>(names.size()))
        if (s[0] == letter(w)) return true;
      return false;
    };

    // The threads only count what goes wrong; the counts are checked after the joins.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
      while (!stop)
        if (!sound(0, TempDir::read(target(0)))) ++torn;
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; i < kRounds; ++i)
          if (!write_atomic(target(w), std::string(kSize, letter(w))).ok()) ++failures;
      });
    for (auto& t : writers) t.join();
    // Set only after the writers have been joined, so the reader keeps looking for as long as
    // renames can happen.
    stop = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    for (int w = 0; w < static_cast<int>(names.size()); ++w)
      EXPECT_TRUE(sound(w, TempDir::read(target(w)))) << names[w];
    // Both names of the second case map to this one temporary path, so checking it for target 0
    // covers them both.
    EXPECT_FALSE(fs::exists(temp_write_path(target(0))));
  }
}

// ---- rename_with_retry ----

struct FakeRename {
  explicit FakeRename(std::vector<std::error_code> r) : results(std::move(r)) {}

  std::vector<std::error_code> results;  // one per call; success after the last
  std::size_t calls = 0;
  testing_support::FakeClock clock;

  // The returned operations point back into this object and its clock, so the fake must stay alive
  // and in place while they are used.
  RenameOps ops() {
    return {[this](const fs::path&, const fs::path&) {
              // A call is counted on both branches. With two scripted errors, calls 1 and 2 return
              // them, and call 3 returns an empty code, which means success, and leaves the count
              // at 3.
              return calls < results.size() ? results[calls++] : (++calls, std::error_code());
            },
            &clock};
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::vector<std::chrono::milliseconds> out;
    for (auto d : clock.sleeps())
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    return out;
  }
};

TEST(RenameWithRetryTest, LockedTargetIsTriedFiveTimes) {
  for (int number : {EBUSY, ETXTBSY}) {
    LogCapture log;
    // Six failures are scripted for five expected tries, so a sixth try would fail as well and
    // show in the count instead of ending in success.
    FakeRename fake{std::vector<std::error_code>(6, os(number))};
    const CmdStatus r = rename_with_retry("/g/a.tmp", "/g/a.pak", fake.ops());
    ASSERT_FALSE(r.ok());
    // The system's wording is taken from io_error, so the expected text does not depend on the
    // platform's message for the number.
    const std::string text = io_error(os(number)).message;
    // The whole error is compared, text included: it names the target that is locked, not the
    // temporary source.
    EXPECT_EQ(r.error(), CmdError("E_LOCKED",
                                  "файл занят другой программой (игра или антивирус?): "
                                  "/g/a.pak (" +
                                      text + ")"));
    EXPECT_EQ(fake.calls, 5u);
    // One wait of a second per try, the last one included; waiting only between tries would give
    // four.
    EXPECT_EQ(fake.sleeps(), std::vector<std::chrono::milliseconds>(5, std::chrono::seconds(1)));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 5u);
    for (int n = 1; n <= 5; ++n) {
      EXPECT_EQ(records[n - 1].level, log::Level::Warn);
      EXPECT_EQ(records[n - 1].target, "morvane_engine::fsutil");
      EXPECT_EQ(records[n - 1].message,
                "файл занят (" + text + "), повтор " + std::to_string(n) + "/5: /g/a.pak");
    }
  }
}

TEST(RenameWithRetryTest, OutcomesByError) {
  struct Case {
    std::vector<std::error_code> results;
    const char* code;  // nullptr: success
    std::size_t calls;
  };
  // Only a lock is tried again. Two locks and then success take 3 calls; a lock followed by EIO
  // stops at call 2 and reports the later error, not E_LOCKED.
  const Case cases[] = {
      {{os(EBUSY), os(EBUSY)}, nullptr, 3}, {{os(ENOSPC)}, "E_NOSPACE", 1},  // not retried
      {{os(EACCES)}, "E_ACCESS", 1},  // a lasting refusal, not a lock
      {{os(EPERM)}, "E_ACCESS", 1},         {{os(ENOENT)}, "E_IO", 1},
      {{os(EBUSY), os(EIO)}, "E_IO", 2},
  };
  for (const Case& c : cases) {
    LogCapture log;
    FakeRename fake{c.results};
    const CmdStatus r = rename_with_retry("/g/a.tmp", "/g/a.pak", fake.ops());
    EXPECT_EQ(fake.calls, c.calls);
    if (c.code == nullptr) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().code, c.code);
    }
  }
}

TEST(RenameWithRetryTest, RealRenameReplacesTarget) {
  TempDir dir;
  dir.write("a.new", "new");
  dir.write("a", "old");
  // Without the operations argument the real rename and clock are used.
  ASSERT_TRUE(rename_with_retry(dir / "a.new", dir / "a").ok());
  EXPECT_EQ(TempDir::read(dir / "a"), "new");
  const CmdStatus missing = rename_with_retry(dir / "gone", dir / "a");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "E_IO");
}

// ---- install state ----

TEST(StateTest, MissingServiceFolder) {
  TempDir dir;
  EXPECT_FALSE(state_exists(dir.path()));
  auto loaded = load_state(dir.path());
  ASSERT_TRUE(loaded.ok());
  // No state file is a success holding an empty optional, which keeps "not installed" apart from
  // "cannot be read".
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(state_seen_seq(dir.path()), 0u);

  auto fresh = load_state_or_default(dir.path(), "test");
  ASSERT_TRUE(fresh.ok());
  quillet::State want;
  want.channel = "test";
  EXPECT_EQ(*fresh, want);
  EXPECT_FALSE(fs::exists(service_dir(dir.path())));  // nothing written
}

TEST(StateTest, SaveThenLoad) {
  TempDir dir;
  quillet::State s;
  s.channel = "test";
  s.installed_version = "1.4.0";
  s.seen_seq = 42;
  s.files["bin/game.exe"] = {10, 1700000000, std::string(64, 'a')};
  ASSERT_TRUE(save_state(dir.path(), s).ok());
  EXPECT_TRUE(state_exists(dir.path()));
  // The file holds exactly the bytes of to_json, with nothing added around them.
  EXPECT_EQ(TempDir::read(state_path(dir.path())), s.to_json());
  auto loaded = load_state(dir.path());
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(*loaded);
  EXPECT_EQ(**loaded, s);
  EXPECT_EQ(state_seen_seq(dir.path()), 42u);
  // The channel argument is only a default: a saved state keeps its own channel.
  auto again = load_state_or_default(dir.path(), "other");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->channel, "test");
}

TEST(StateTest, CorruptStateFile) {
  TempDir dir;
  // Valid JSON, but without the schema member, so it is the content that is refused and not the
  // syntax.
  dir.write(".morvane/state.json", "{}");
  auto loaded = load_state(dir.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code, "E_JSON");
  EXPECT_NE(loaded.error().message.find("schema"), std::string::npos) << loaded.error().message;
  // A corrupt state is not replaced by a default one, which would silently forget what is
  // installed. The sequence lookup below has no way to report an error and gives 0.
  EXPECT_FALSE(load_state_or_default(dir.path(), "test").ok());
  EXPECT_EQ(state_seen_seq(dir.path()), 0u);
}

TEST(StateTest, UnreadableStateFile) {
  TempDir dir;
  // A folder where the file should be: it exists but cannot be read as one.
  fs::create_directories(state_path(dir.path()));
  // Existence says nothing about readability: a caller that sees true here must still handle a
  // failed load.
  EXPECT_TRUE(state_exists(dir.path()));
  auto loaded = load_state(dir.path());
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code, "E_IO");
  EXPECT_EQ(state_seen_seq(dir.path()), 0u);
}

// ---- free space ----

TEST(FreeSpaceTest, NearestExistingAncestor) {
  TempDir dir;
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &st), 0);
  // Blocks open to ordinary users times the fragment size, which is the unit statvfs counts blocks
  // in.
  const double volume = static_cast<double>(st.f_bavail) * st.f_frsize;
  // Neither "New" nor "Deep" exists, so the answer has to come from the temporary folder above
  // them.
  const auto deep = free_space(dir / "New/Deep");
  ASSERT_TRUE(deep);
  // Other programs may write in between; the volume is what is checked.
  EXPECT_NEAR(static_cast<double>(*deep), volume, 256.0 * 1024 * 1024);
  // No part of this relative path exists, and the current folder is not used in its place.
  EXPECT_FALSE(free_space("no-such-folder-anywhere/deeper"));
}

// ---- hash_range ----

TEST(HashRangeTest, ReadsExactlyTheRange) {
  TempDir dir;
  InputFile f;
  ASSERT_FALSE(f.open(dir.write("old.pak", "0123456789")));
  // Offset 2 and length 5 cover bytes 2 to 6; the end is exclusive.
  EXPECT_EQ(hash_range(f, 2, 5), quillet::sha256_hex("23456"));
  char next = 0;
  auto got = f.read(&next, 1);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(next, '7');  // the position is left after the range
  // The position is now 8, so this passes only if the call seeks to its own offset first.
  EXPECT_EQ(hash_range(f, 0, 10), quillet::sha256_hex("0123456789"));
  // An empty range exactly at the end is valid and gives the digest of no bytes, while 8 + 3 = 11
  // goes past the 10 bytes and gives nothing.
  EXPECT_EQ(hash_range(f, 10, 0), quillet::sha256_hex(""));
  EXPECT_FALSE(hash_range(f, 8, 3));   // runs past the end
  EXPECT_FALSE(hash_range(f, 20, 1));  // starts past the end
}

// ---- folder walks ----

// root/a.bin (3), root/sub/b.bin (5), root/empty1/empty2/, root/holder/ with a
// link to a file, root/link -> outside/ (a 10-byte file and an empty folder).
class WalkTest : public ::testing::Test {
 protected:
  // Must stay declared before the two paths, which are initialised from it in declaration order.
  TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";

  void SetUp() override {
    dir.write("root/a.bin", "abc");
    dir.write("root/sub/b.bin", "12345");
    fs::create_directories(root / "empty1/empty2");
    dir.write("outside/ten.bin", "0123456789");
    fs::create_directories(outside / "hollow");
    fs::create_directories(root / "holder");
    fs::create_symlink(outside / "ten.bin", root / "holder/ten-link");
    fs::create_directory_symlink(outside, root / "link");
  }

  static std::uint64_t link_size(const fs::path& p) {
    return fs::read_symlink(p).string().size();  // a symbolic link's own size
  }
};

TEST_F(WalkTest, DirSizeCountsLinksAsThemselves) {
  // Following the links would add the 10 bytes of ten.bin instead of the lengths of the link
  // texts.
  EXPECT_EQ(dir_size(root), 3 + 5 + link_size(root / "link") + link_size(root / "holder/ten-link"));
  EXPECT_EQ(dir_size(dir / "missing"), 0u);
}

TEST_F(WalkTest, RemoveEmptyDirsLeavesLinksAndWhatTheyNameAlone) {
  // empty1 holds only empty2, so it can go only if the inner folder is removed first and the outer
  // one is then found empty.
  remove_empty_dirs(root);
  EXPECT_FALSE(fs::exists(root / "empty1"));
  EXPECT_TRUE(fs::exists(root / "sub/b.bin"));
  // The link counts as content, so its folder "holder" is not empty and stays.
  EXPECT_TRUE(fs::is_symlink(root / "holder/ten-link"));
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  EXPECT_TRUE(fs::is_directory(outside / "hollow"));  // not reached through the link
  // The root stays only because it still has content; the next test shows an empty root being
  // removed too.
  EXPECT_TRUE(fs::exists(root));
}

TEST_F(WalkTest, RemoveEmptyDirsRemovesAnEmptyTreeWhole) {
  fs::create_directories(dir / "bare/x/y");
  fs::create_directories(dir / "bare/z");
  remove_empty_dirs(dir / "bare");
  EXPECT_FALSE(fs::exists(dir / "bare"));
  remove_empty_dirs(dir / "missing");  // never fails
}

TEST_F(WalkTest, ListingReportsEntriesOnce) {
  DirListing l = open_dir(root);
  std::map<std::string, DirEntry> seen;
  while (auto e = next_dir_entry(l)) seen[e->path.filename().string()] = *e;
  EXPECT_FALSE(next_dir_entry(l));  // stays at its end
  // a.bin, sub, empty1, holder and link: direct children only, without "." and "..".
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen["a.bin"].size, 3u);
  EXPECT_FALSE(seen["a.bin"].is_dir);
  EXPECT_TRUE(seen["sub"].is_dir);
  EXPECT_FALSE(seen["sub"].is_link);
  EXPECT_TRUE(seen["link"].is_link);
  EXPECT_EQ(seen["link"].path, root / "link");

  DirListing missing = open_dir(dir / "missing");
  EXPECT_FALSE(next_dir_entry(missing));
  // Opening the link itself without following it gives a listing with no entries, the same as a
  // missing folder, so a walk needs no separate error path.
  DirListing through_link = sys::open_dir_nofollow(root / "link");
  EXPECT_FALSE(next_dir_entry(through_link));
}

}  // namespace
}  // namespace morvane
