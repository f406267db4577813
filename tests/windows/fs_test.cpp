// The engine's file-system layer on real Win32 calls. Where Wine does not do
// what Windows does, the test says so; the README's Windows section lists what
// stays unproven.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "log_capture.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/sys.h"
#include "quillet-core/error.h"
#include "win_test_support.h"

namespace {

namespace fs = std::filesystem;
using morvane::CmdStatus;
using testing_support::LogCapture;
using win_testing::TempDir;
using win_testing::utf8;
using win_testing::wide;

std::error_code win_error(DWORD number) {
  return {static_cast<int>(number), std::system_category()};
}

// A drive letter that names no volume here.
std::wstring missing_drive() {
  const DWORD drives = ::GetLogicalDrives();
  for (int i = 25; i >= 3; --i)
    if ((drives & (1u << i)) == 0) return std::wstring(1, static_cast<wchar_t>(L'A' + i)) + L":";
  return L"";
}

// ---- extended-length paths ----

TEST(WineLongPathTest, RelativePathJoinsThePlainCurrentFolder) {
  TempDir dir;
  wchar_t before[32768];
  ::GetCurrentDirectoryW(32768, before);
  // A process started in a "\\?\" folder sees that form as its current folder on
  // Windows; Wine reports the plain form whatever it was given.
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.path().c_str()));
  const fs::path got = morvane::long_path("sub/x");
  ::SetCurrentDirectoryW(before);
  EXPECT_EQ(got.native(), dir / L"sub\\x");
}

TEST(WineLongPathTest, DriveRootIsAFolderEverywhere) {
  const fs::path root = morvane::long_path("C:\\");
  EXPECT_EQ(root.native(), L"\\\\?\\C:");
  // "\\?\C:" alone names the volume device, not its root folder.
  EXPECT_TRUE(morvane::sys::path_exists(root));
  auto meta = morvane::sys::file_meta(root);
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  EXPECT_TRUE(meta->is_dir);
  auto listing = morvane::sys::open_dir(root);
  EXPECT_TRUE(morvane::sys::next_dir_entry(listing).has_value());
  EXPECT_TRUE(morvane::free_space(root).has_value());
  EXPECT_EQ(morvane::join_rel(root, "windows").native(), L"\\\\?\\C:\\windows");
}

TEST(WineLongPathTest, CreateDirsAndFilesBeyondMaxPath) {
  TempDir dir;
  std::string rel;
  for (int i = 0; i < 12; ++i)
    rel += (i ? "/" : "") + std::string("папка-") + std::to_string(i) + "-abcdefghijklmnop";
  rel += "/.morvane/state.json";
  const fs::path target = morvane::join_rel(dir.utf8_path(), rel);
  ASSERT_GT(target.native().size(), 300u);
  ASSERT_TRUE(morvane::write_atomic(target, "{}").ok());
  EXPECT_EQ(win_testing::read_file(target.native()), "{}");
  // The folders exist as made, and the walks get through them.
  EXPECT_FALSE(morvane::sys::create_dirs(target.parent_path()));
  EXPECT_EQ(morvane::dir_size(dir.path()), 2u);
  EXPECT_FALSE(morvane::sys::remove_tree_below(dir.path(), rel.substr(0, rel.find('/'))));
  EXPECT_FALSE(win_testing::exists(target.native()));
}

// ---- free space ----

TEST(WineFreeSpaceTest, WalksUpToTheNearestExistingFolder) {
  TempDir dir;
  const fs::path deep = morvane::long_path(dir.utf8_path() + "\\New\\Deep\\Er");
  auto space = morvane::free_space(deep);
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0u);
}

TEST(WineFreeSpaceTest, NoAnswerForAMissingDriveOrShare) {
  const std::wstring drive = missing_drive();
  ASSERT_FALSE(drive.empty());
  // The library's parent walk went on from "\\?\Q:" to "\", the current drive.
  EXPECT_FALSE(morvane::free_space(morvane::long_path(utf8(drive) + "\\Games\\New")).has_value());
  EXPECT_FALSE(morvane::free_space(morvane::long_path(utf8(drive) + "\\")).has_value());
  EXPECT_FALSE(morvane::free_space(morvane::long_path("\\\\no-such-server.invalid\\share\\Games"))
                   .has_value());
}

// ---- the state file ----

TEST(WineStateTest, MissingStateIsNoStateForBothNotFoundErrors) {
  TempDir dir;
  const fs::path root = morvane::long_path(dir.utf8_path() + "\\Game");
  // No install folder at all: the path's folder is missing.
  auto read = morvane::sys::read_file(morvane::state_path(root));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), win_error(ERROR_PATH_NOT_FOUND));
  // The service folder is there, the file is not.
  win_testing::make_dirs(morvane::service_dir(root).native());
  read = morvane::sys::read_file(morvane::state_path(root));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), win_error(ERROR_FILE_NOT_FOUND));

  for (int i = 0; i < 2; ++i) {
    if (i == 1) ::RemoveDirectoryW(morvane::service_dir(root).native().c_str());
    auto loaded = morvane::load_state(root);
    ASSERT_TRUE(loaded.ok()) << loaded.error().display();
    EXPECT_FALSE(loaded->has_value());
    auto fresh = morvane::load_state_or_default(root, "test");
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->channel, "test");
    EXPECT_FALSE(morvane::state_exists(root));
  }
}

TEST(WineStateTest, SaveLoadAndAHeldStateFile) {
  TempDir dir;
  const fs::path root = morvane::long_path(dir.utf8_path());
  quillet::State state;
  state.schema = 1;
  state.channel = "test";
  state.seen_seq = 7;
  ASSERT_TRUE(morvane::save_state(root, state).ok());
  EXPECT_TRUE(morvane::state_exists(root));
  EXPECT_EQ(morvane::state_seen_seq(root), 7u);
  EXPECT_FALSE(win_testing::exists(dir / L".morvane\\state.tmp-write"));

  win_testing::HeldFile held(morvane::state_path(root).native());
  ASSERT_TRUE(held.ok());
  auto loaded = morvane::load_state(root);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().code, "E_LOCKED");
  EXPECT_NE(loaded.error().message.find("(os error 32)"), std::string::npos);
  EXPECT_EQ(morvane::state_seen_seq(root), 0u);
}

// ---- renames ----

struct RenameRun {
  CmdStatus result;
  int sleeps = 0;
  std::size_t warnings = 0;
};

RenameRun rename_with_real_calls(const fs::path& from, const fs::path& to) {
  LogCapture log;
  RenameRun run;
  testing_support::FakeClock clock;  // the waits are counted, not waited
  morvane::RenameOps ops = morvane::RenameOps::system();
  ops.clock = &clock;
  run.result = morvane::rename_with_retry(from, to, ops);
  run.sleeps = static_cast<int>(clock.sleeps().size());
  run.warnings = log.count(morvane::log::Level::Warn, "файл занят");
  return run;
}

TEST(WineRenameTest, HeldFilesAreRetriedThenLocked) {
  TempDir dir;
  const std::wstring from = dir / L"new.bin", to = dir / L"target.bin";
  win_testing::write_file(from, "new");
  win_testing::write_file(to, "old");
  {
    // The target held without sharing: access denied (5) on Windows and Wine.
    win_testing::HeldFile held(to);
    ASSERT_TRUE(held.ok());
    const RenameRun run = rename_with_real_calls(from, to);
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().code, "E_LOCKED");
    EXPECT_EQ(run.sleeps, 5);
    EXPECT_EQ(run.warnings, 5u);
  }
  {
    // The source held without sharing: the sharing violation itself (32).
    win_testing::HeldFile held(from);
    ASSERT_TRUE(held.ok());
    const RenameRun run = rename_with_real_calls(from, to);
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().code, "E_LOCKED");
    EXPECT_NE(run.result.error().message.find("(os error 32)"), std::string::npos);
    EXPECT_EQ(run.sleeps, 5);
  }
  EXPECT_EQ(win_testing::read_file(to), "old");
  const RenameRun run = rename_with_real_calls(from, to);
  ASSERT_TRUE(run.result.ok()) << run.result.error().display();
  EXPECT_EQ(run.sleeps, 0);
  EXPECT_EQ(win_testing::read_file(to), "new");
  EXPECT_FALSE(win_testing::exists(from));
}

TEST(WineRenameTest, ReadOnlyTargetIsReplacedAtOnce) {
  TempDir dir;
  const std::wstring from = dir / L"new.bin", to = dir / L"target.bin";
  win_testing::write_file(from, "new");
  win_testing::write_file(to, "old");
  ASSERT_TRUE(::SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_READONLY));
  // Windows refuses the rename with 5 until the attribute is cleared; Wine
  // replaces a read-only target anyway, so this shows the outcome, not the fault.
  const RenameRun run = rename_with_real_calls(from, to);
  ASSERT_TRUE(run.result.ok()) << run.result.error().display();
  EXPECT_EQ(run.sleeps, 0);
  EXPECT_EQ(win_testing::read_file(to), "new");
}

TEST(WineRenameTest, WriteAtomicReplacesThroughTheWrittenThroughRename) {
  TempDir dir;
  const fs::path target = morvane::long_path(dir.utf8_path() + "\\.morvane\\channel-test.json");
  ASSERT_TRUE(morvane::write_atomic(target, "one").ok());
  ASSERT_TRUE(morvane::write_atomic(target, "two").ok());
  EXPECT_EQ(win_testing::read_file(target.native()), "two");
  EXPECT_FALSE(win_testing::exists(dir / L".morvane\\channel-test.tmp-write"));
  EXPECT_FALSE(morvane::sys::rename_replace(target, target.native() + L".moved"));
  EXPECT_EQ(win_testing::read_file(target.native() + L".moved"), "two");
}

// ---- finished files to the disk ----

TEST(WineFlushTest, FilesHandedOverAreFlushedAndClosed) {
  TempDir dir;
  auto flusher = morvane::sys::platform_flusher();
  std::vector<fs::path> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(dir / (L"new-" + std::to_wstring(i) + L".bin"));
    morvane::sys::OutputFile out;
    ASSERT_FALSE(out.open(files.back(), morvane::sys::OutputFile::Mode::Truncate));
    ASSERT_FALSE(out.write("file " + std::to_string(i)));
    ASSERT_FALSE(flusher->hand_over(std::move(out), files.back()));
  }
  // Finished and closed by an earlier run: flushed on its own.
  win_testing::write_file(dir / L"earlier.bin", "earlier");
  files.push_back(dir / L"earlier.bin");

  EXPECT_FALSE(flusher->finish(files));

  for (int i = 0; i < 8; ++i) {
    // Opened without sharing: the flusher holds no handle any more.
    win_testing::HeldFile held(files[i].native());
    EXPECT_TRUE(held.ok()) << i;
  }
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(win_testing::read_file(files[i].native()), "file " + std::to_string(i));
}

TEST(WineFlushTest, AFileThatCannotBeOpenedFailsTheFinish) {
  TempDir dir;
  win_testing::write_file(dir / L"held.bin", "held");
  win_testing::HeldFile held(dir / L"held.bin");
  ASSERT_TRUE(held.ok());
  struct Case {
    std::wstring path;
    DWORD error;
  };
  for (const Case& c : {Case{dir / L"missing.bin", ERROR_FILE_NOT_FOUND},
                        Case{dir / L"held.bin", ERROR_SHARING_VIOLATION}}) {
    auto flusher = morvane::sys::platform_flusher();
    const fs::path files[] = {c.path};
    EXPECT_EQ(flusher->finish(files), win_error(c.error)) << utf8(c.path);
  }
}

// ---- removal ----

TEST(WineRemoveTest, ReadOnlyFileAndItsFoldersGo) {
  TempDir dir;
  const std::wstring file = dir / L"VARGA_FIELD\\Content\\data.pak";
  win_testing::write_file(file, "data");
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  // Wine, like Windows, refuses to delete a read-only file.
  ASSERT_FALSE(::DeleteFileW(file.c_str()));
  EXPECT_FALSE(morvane::sys::remove_file_below(dir.path(), "VARGA_FIELD/Content/data.pak"));
  EXPECT_FALSE(win_testing::exists(file));
  morvane::remove_empty_dirs(dir / L"VARGA_FIELD");
  EXPECT_FALSE(win_testing::exists(dir / L"VARGA_FIELD"));
}

TEST(WineRemoveTest, TreesFilesAndEmptyFolders) {
  TempDir dir;
  win_testing::write_file(dir / L".morvane\\cache\\ab", "chunk");
  win_testing::write_file(dir / L".morvane\\state.json", "{}");
  win_testing::write_file(dir / L"keep\\saves\\slot1", "save");
  win_testing::make_dirs(dir / L"empty\\deeper");
  // A folder is not a file.
  EXPECT_EQ(morvane::sys::remove_file_below(dir.path(), "keep"), win_error(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(morvane::sys::remove_tree_below(dir.path(), ".morvane"));
  EXPECT_FALSE(win_testing::exists(dir / L".morvane"));
  EXPECT_EQ(morvane::sys::remove_file_below(dir.path(), "missing/x"),
            win_error(ERROR_FILE_NOT_FOUND));
  morvane::remove_empty_dirs(dir.path());
  EXPECT_FALSE(win_testing::exists(dir / L"empty"));
  EXPECT_EQ(win_testing::read_file(dir / L"keep\\saves\\slot1"), "save");
  // Not empty: stays.
  EXPECT_TRUE(morvane::sys::remove_empty_dir(dir / L"keep"));
}

// Junctions and symbolic links cannot be made under Wine (FSCTL_SET_REPARSE_POINT
// is refused, CreateSymbolicLinkW makes nothing, and the folder links of the
// host carry no reparse tag), so the link rules are tested as pure functions on
// Linux (win_rules_test) and not here.

// ---- error texts and names ----

TEST(WineTextTest, OsErrorTextsAreUtf8) {
  // The check runs this program with a Russian locale, so the system's texts are
  // Cyrillic: the library's message() would give them in the ANSI code page.
  for (DWORD number :
       {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_FILE_NOT_FOUND}) {
    wchar_t* buf = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, number, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    ASSERT_GT(n, 0u);
    std::wstring text(buf, n);
    ::LocalFree(buf);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
      text.pop_back();
    const std::string got = quillet::os_error_message(win_error(number));
    EXPECT_EQ(got, utf8(text)) << number;
    EXPECT_EQ(wide(got), text);
    const morvane::CmdError e = morvane::io_error(win_error(number));
    EXPECT_EQ(e.message, got + " (os error " + std::to_string(number) + ")");
  }
  EXPECT_EQ(morvane::io_error(win_error(ERROR_ACCESS_DENIED)).code, "E_ACCESS");
  EXPECT_EQ(morvane::io_error(win_error(ERROR_SHARING_VIOLATION)).code, "E_LOCKED");
  EXPECT_EQ(morvane::io_error(win_error(ERROR_DISK_FULL)).code, "E_NOSPACE");
}

TEST(WineTextTest, UnpairedSurrogatesAndBadUtf8NeverThrow) {
  // Windows allows such file names; Wine refuses to create them, so the
  // conversion is shown on the path value a listing would hand out.
  const fs::path odd(std::wstring(L"a\xD800z\xDC00.txt"));
  std::string text;
  EXPECT_NO_THROW(text = morvane::path_utf8(odd));
  EXPECT_EQ(text, "a\xEF\xBF\xBDz\xEF\xBF\xBD.txt");
  fs::path back;
  EXPECT_NO_THROW(back = morvane::utf8_path("bad\xFF\xC0."));
  EXPECT_EQ(back.native(), L"bad\xFFFD\xFFFD.");
  EXPECT_EQ(morvane::path_utf8(morvane::utf8_path("Игры/日本/😀")), "Игры/日本/😀");
  EXPECT_NO_THROW((void)morvane::temp_write_path(odd));
}

}  // namespace
