#include "morvane-launcher/folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "morvane-engine/fsutil.h"
#include "page_fixture.h"
#include "temp_dir.h"

namespace morvane::launcher {
namespace {

namespace fs = std::filesystem;

TEST(FolderCheckTest, Folders) {
  testing_support::TempDir tmp;
  tmp.write("file", "not a folder");
  // An empty object is enough: the folder counts as an existing install although the record says
  // nothing.
  tmp.write("installed/.morvane/state.json", "{}");
  struct Case {
    std::string path;
    bool writable;
    bool non_ascii;
    bool existing_install;
    const char* error_part = nullptr;  // of the error text; null when none
  };
  const Case cases[] = {
      // Missing with its parents: created and left in place.
      {.path = (tmp / "new/deeper").string(),
       .writable = true,
       .non_ascii = false,
       .existing_install = false},
      {.path = (tmp / "installed").string(),
       .writable = true,
       .non_ascii = false,
       .existing_install = true},
      {.path = (tmp / "Игры/Морвейн").string(),
       .writable = true,
       .non_ascii = true,
       .existing_install = false},
      {.path = (tmp / "file/sub").string(),
       .writable = false,
       .non_ascii = false,
       .existing_install = false,
       .error_part = "(os error 20)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Checking is not read-only: it creates the folder with its parents and tries to write in it.
    // Error 20 in the last row is ENOTDIR, because "file" is a regular file and cannot have a
    // subfolder.
    const FolderCheck got = check_folder_at(c.path, kDefaultInstallSize);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.writable, c.writable);
    EXPECT_EQ(got.non_ascii, c.non_ascii);
    EXPECT_EQ(got.existing_install, c.existing_install);
    // The size plus a tenth of it: 3'200'000'000 + 320'000'000.
    EXPECT_EQ(got.required, 3'520'000'000u);
    EXPECT_EQ(got.suggestion, folder_suggestion());
    // The temporary folder's volume answers, so the free space is known.
    ASSERT_TRUE(got.free.has_value());
    EXPECT_EQ(got.enough_space, *got.free >= got.required);
    if (c.error_part) {
      ASSERT_TRUE(got.error.has_value());
      EXPECT_NE(got.error->find(c.error_part), std::string::npos) << *got.error;
    } else {
      EXPECT_EQ(got.error, std::nullopt);
      EXPECT_TRUE(fs::is_directory(c.path));
      // The file used to try writing must be gone again, or it would be left in the player's
      // folder.
      EXPECT_FALSE(fs::exists(fs::path(c.path) / kWriteProbeName));
    }
  }
}

TEST(FolderCheckTest, ReadOnlyFolderReportsTheSystemText) {
  // Permission bits do not stop root, so the check would find the folder writable and the test
  // would fail for no reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  testing_support::TempDir tmp;
  fs::create_directories(tmp / "ro");
  fs::permissions(tmp / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const FolderCheck got = check_folder_at((tmp / "ro").string(), 1'000'000'005u);
  // Put back before the first assertion, so that a failing one does not leave the folder locked
  // when the temporary tree is removed.
  fs::permissions(tmp / "ro", fs::perms::owner_all);
  EXPECT_FALSE(got.writable);
  ASSERT_TRUE(got.error.has_value());
  EXPECT_NE(got.error->find("(os error 13)"), std::string::npos) << *got.error;
  // The tenth is rounded down: 1'000'000'005 / 10 gives 100'000'000, and the odd 5 survives only
  // in the size itself.
  EXPECT_EQ(got.required, 1'100'000'005u);
}

TEST(FolderCheckTest, SuggestionLiesUnderTheHomeFolder) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') GTEST_SKIP() << "no home folder";
  EXPECT_TRUE(folder_suggestion().starts_with(home));
  EXPECT_TRUE(folder_suggestion().ends_with("/Games/Morvane"));
}

}  // namespace
}  // namespace morvane::launcher

// The commands, through the fake shell, with the size from the channel the overview saw.
namespace {

using testing_support::Json;

class FolderCommandTest : public testing_support::PageTest {};

TEST_F(FolderCommandTest, RequiredSpaceFollowsTheLastChannelSeen) {
  const auto r =
      publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  ASSERT_EQ(r.manifest.total_size, 39021u);
  const std::string probe = (tmp / "Игры/Morvane").string();
  morvane::launcher::Settings first_run = settings();
  // Without a folder or an earlier overview no channel is known, so the first check has to use the
  // default size.
  first_run.install_dir.reset();
  start(first_run);
  Json got = call("check_folder", {{"path", probe}});
  EXPECT_EQ(got["path"], probe);
  EXPECT_EQ(got["required"], 3'520'000'000u);
  EXPECT_EQ(got["non_ascii"], true);
  EXPECT_EQ(got["writable"], true);
  EXPECT_EQ(got["existing_install"], false);
  EXPECT_EQ(got["suggestion"], morvane::launcher::folder_suggestion());
  // The check alone must not go to the service; the default size is used without asking.
  EXPECT_EQ(server.request_count(), 0u);

  state->settings.set(settings());
  // This call is what makes the channel known to the state. Without it the next check would still
  // ask for the default space.
  ASSERT_EQ(call("overview")["channel_version"], "1.0.0");
  // The same rule on the published size: 39021 / 10 rounds down to 3902, which makes 42923.
  EXPECT_EQ(call("check_folder", {{"path", probe}})["required"], 39021u + 3902u);

  // The channel is still known, but its manifest can be had neither from the cache nor
  // from the service.
  server.set_default("/launcher/" + r.manifest_file, testserver::Answer::with_status(503));
  // Both sources have to be cut off. With either the cached copy or the service left, the check
  // could still find the size of 39021.
  std::filesystem::remove_all(morvane::manifests_dir(morvane::long_path(game.string())));
  got = call("check_folder", {{"path", game.string()}});
  EXPECT_EQ(got["required"], 3'520'000'000u);
  // Falling back to the default size is not reported as an error, since the folder itself is
  // usable.
  EXPECT_EQ(got["error"], nullptr);
}

// The answer says whether the proposed folder's volume has the room the game needs, on
// either side of that size; a free space that cannot be told counts as enough.
TEST_F(FolderCommandTest, EnoughSpaceIsTheFreeSpaceAgainstWhatTheGameNeeds) {
  struct Row {
    std::optional<std::uint64_t> free;
    bool enough;
  };
  constexpr std::uint64_t kRequired = 39021u + 3902u;
  const Row rows[] = {
      {.free = kRequired, .enough = true},    {.free = kRequired - 1, .enough = false},
      {.free = 0, .enough = false},           {.free = UINT64_MAX, .enough = true},
      {.free = std::nullopt, .enough = true},
  };
  publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  std::optional<std::uint64_t> free;
  std::vector<std::filesystem::path> measured;
  auto ops = world.ops();
  ops.free_space = [&](const std::filesystem::path& p) {
    measured.push_back(p);
    return free;
  };
  start(settings(), ops);
  ASSERT_EQ(call("overview")["channel_version"], "1.0.0");
  const std::string probe = (tmp / "elsewhere").string();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.free ? std::to_string(*row.free) : "unknown");
    free = row.free;
    const Json got = call("check_folder", {{"path", probe}});
    EXPECT_EQ(got["required"], kRequired);
    EXPECT_EQ(got["free"], row.free ? Json(*row.free) : Json(nullptr));
    EXPECT_EQ(got["enough_space"], row.enough);
  }
  // The proposed folder's volume is measured, not the game folder's.
  EXPECT_EQ(measured,
            std::vector<std::filesystem::path>(std::size(rows), morvane::long_path(probe)));
}

TEST_F(FolderCommandTest, PickerAnswersThePathOrNull) {
  start(settings());
  // The scripted choices are handed out in the order they were added; the empty one stands for a
  // picker that returned no folder.
  app->script_picker("/home/p/Игры");
  app->script_picker(std::nullopt);
  EXPECT_EQ(call("pick_folder"), "/home/p/Игры");
  EXPECT_EQ(call("pick_folder"), nullptr);
}

}  // namespace
