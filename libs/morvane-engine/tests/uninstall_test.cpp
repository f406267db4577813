// Uninstall: what goes, what stays (saves, the player's own files, whatever a
// link points to) and what it reports.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/uninstall.h"
#include "temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Every entry below `root` as a relative path, folders with a trailing "/",
// links with a trailing "@"; links are not followed.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink())
      out.insert(rel + "@");
    else
      out.insert(it->is_directory() ? rel + "/" : rel);
  }
  return out;
}

void record(const fs::path& root, const std::set<std::string>& paths) {
  quillet::State s;
  s.channel = "test";
  s.installed_version = "1.0.0";
  for (const auto& p : paths) s.files[p] = {1, 0, std::string(64, '0')};
  ASSERT_TRUE(save_state(long_path(root.string()), s));
}

// A game with saves, the player's own files and the service folder.
class UninstallTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path game;
  std::uint64_t bytes = 0;

  void SetUp() override {
    game = dir / "Game";
    put("VARGA_FIELD/Binaries/Win64/Game.exe", "exe");
    put("VARGA_FIELD/Content/Paks/a.pak", "pak pak");
    put("VARGA_FIELD/Saved/Config/Engine.ini", "ini");  // recorded, below the saves
    put("VARGA_FIELD/Saved/SaveGames/slot1.sav", "save");
    put("VARGA_FIELD/Logs/game.log", "log line");  // the game's own, never recorded
    put("player notes.txt", "mine");
    put(".morvane/cache/0123", "chunk");
    put(".morvane/manifests/1.0.0.json", "{}");
    record(game, {"VARGA_FIELD/Binaries/Win64/Game.exe", "VARGA_FIELD/Content/Paks/a.pak",
                  "VARGA_FIELD/Saved/Config/Engine.ini", "missing/already.gone", "../outside.txt"});
    bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(game))
      if (e.is_regular_file()) bytes += e.file_size();
  }

  void put(const std::string& rel, std::string_view content) { dir.write("Game/" + rel, content); }
};

TEST_F(UninstallTest, WithAndWithoutSaves) {
  struct Case {
    bool with_saves;
    std::set<std::string> left;
  };
  const std::vector<Case> cases = {
      {false,
       {"VARGA_FIELD/", "VARGA_FIELD/Saved/", "VARGA_FIELD/Saved/Config/",
        "VARGA_FIELD/Saved/Config/Engine.ini", "VARGA_FIELD/Saved/SaveGames/",
        "VARGA_FIELD/Saved/SaveGames/slot1.sav", "VARGA_FIELD/Logs/", "VARGA_FIELD/Logs/game.log",
        "player notes.txt"}},
      {true,
       {"VARGA_FIELD/", "VARGA_FIELD/Logs/", "VARGA_FIELD/Logs/game.log", "player notes.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.with_saves ? "with saves" : "without saves");
    SetUp();
    // A file beside the folder, named by a recorded path that climbs out of it.
    dir.write("outside.txt", "not ours");
    auto r = remove_installation(game.string(), c.with_saves);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, bytes);  // measured before, saves included
    EXPECT_EQ(tree(game), c.left);
    EXPECT_EQ(TempDir::read(dir / "outside.txt"), "not ours");
    EXPECT_FALSE(state_exists(long_path(game.string())));

    auto again = remove_installation(game.string(), c.with_saves);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), CmdError("E_NOT_INSTALLED", game.string() + " не установка лаунчера"));
    fs::remove_all(game);
  }
}

TEST_F(UninstallTest, FolderHoldingOnlyTheGameGoesEntirely) {
  fs::remove(game / "player notes.txt");
  fs::remove_all(game / "VARGA_FIELD/Logs");
  auto r = remove_installation(game.string(), true);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, bytes - 4 - 8);
  EXPECT_FALSE(fs::exists(game));
  EXPECT_TRUE(fs::exists(dir.path()));
}

// Links inside the folder go (or stay) as links; what they point to always stays.
TEST_F(UninstallTest, LinksAreNeverFollowedOutOfTheFolder) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& game, const fs::path& away)> make;
    bool with_saves;
    std::set<std::string> left_in_game;
  };
  const std::set<std::string> kept_without_saves = {"VARGA_FIELD/",
                                                    "VARGA_FIELD/Saved/",
                                                    "VARGA_FIELD/Saved/Config/",
                                                    "VARGA_FIELD/Saved/Config/Engine.ini",
                                                    "VARGA_FIELD/Saved/SaveGames/",
                                                    "VARGA_FIELD/Saved/SaveGames/slot1.sav",
                                                    "VARGA_FIELD/Logs/",
                                                    "VARGA_FIELD/Logs/game.log",
                                                    "player notes.txt"};
  const std::set<std::string> kept_with_saves = {"VARGA_FIELD/", "VARGA_FIELD/Logs/",
                                                 "VARGA_FIELD/Logs/game.log", "player notes.txt"};
  auto plus = [](std::set<std::string> a, std::set<std::string> b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"a link below the saves",
       [](const fs::path& g, const fs::path& away) {
         fs::create_directory_symlink(away, g / "VARGA_FIELD/Saved/SaveGames/cloud");
       },
       true, kept_with_saves},
      {"the save folder itself a link",
       [](const fs::path& g, const fs::path& away) {
         fs::remove_all(g / "VARGA_FIELD/Saved");
         fs::create_directory_symlink(away, g / "VARGA_FIELD/Saved");
       },
       true, kept_with_saves},
      {"a recorded file that is a link",
       [](const fs::path& g, const fs::path& away) {
         fs::remove(g / "VARGA_FIELD/Content/Paks/a.pak");
         fs::create_symlink(away / "keep.txt", g / "VARGA_FIELD/Content/Paks/a.pak");
       },
       false, kept_without_saves},
      {"a recorded file below a linked folder",
       [](const fs::path& g, const fs::path& away) {
         fs::remove_all(g / "VARGA_FIELD/Content/Paks");
         fs::copy_file(away / "keep.txt", away / "a.pak");
         fs::create_directory_symlink(away, g / "VARGA_FIELD/Content/Paks");
       },
       false, plus(kept_without_saves, {"VARGA_FIELD/Content/", "VARGA_FIELD/Content/Paks@"})},
      {"the cache a link",
       [](const fs::path& g, const fs::path& away) {
         fs::remove_all(g / ".morvane/cache");
         fs::create_directory_symlink(away, g / ".morvane/cache");
       },
       true, kept_with_saves},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const fs::path away = dir / "elsewhere";
    dir.write("elsewhere/keep.txt", "not the game's");
    c.make(game, away);
    const std::set<std::string> away_before = tree(away);

    auto r = remove_installation(game.string(), c.with_saves);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(tree(away), away_before);
    EXPECT_EQ(tree(game), c.left_in_game);
    fs::remove_all(game);
    fs::remove_all(away);
  }
}

TEST_F(UninstallTest, NotAnInstallOrUnreadableStateRemovesNothing) {
  const std::set<std::string> before = tree(dir.path());
  auto r = remove_installation((dir / "Nothing").string(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            CmdError("E_NOT_INSTALLED", (dir / "Nothing").string() + " не установка лаунчера"));

  dir.write("Game/.morvane/state.json", "{\"schema\": ");
  const std::set<std::string> broken = tree(dir.path());
  r = remove_installation(game.string(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_JSON");
  EXPECT_EQ(tree(dir.path()), broken);
  (void)before;
}

// Removal failures of game files are not errors; a state file that stays is.
TEST_F(UninstallTest, FailedRemovals) {
  const std::error_code busy = std::make_error_code(std::errc::device_or_resource_busy);
  RemoveOps held = RemoveOps::system();
  held.remove_file = [&](const fs::path& root, std::string_view rel) {
    if (rel == "VARGA_FIELD/Content/Paks/a.pak") return busy;  // open in another program
    return sys::remove_file_below(root, rel);
  };
  auto r = remove_installation(game.string(), true, held);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, bytes);
  EXPECT_TRUE(fs::exists(game / "VARGA_FIELD/Content/Paks/a.pak"));
  EXPECT_FALSE(fs::exists(game / "VARGA_FIELD/Binaries"));
  EXPECT_FALSE(fs::exists(game / ".morvane"));

  SetUp();
  RemoveOps stuck = RemoveOps::system();
  stuck.remove_tree = [&](const fs::path& root, std::string_view rel) {
    if (rel == ".morvane") return std::make_error_code(std::errc::permission_denied);
    return sys::remove_tree_below(root, rel);
  };
  stuck.remove_file = [&](const fs::path& root, std::string_view rel) {
    if (rel == ".morvane/state.json") return std::make_error_code(std::errc::permission_denied);
    return sys::remove_file_below(root, rel);
  };
  r = remove_installation(game.string(), false, stuck);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_ACCESS");
  EXPECT_NE(r.error().message.find("не удалось удалить " + (game / ".morvane/state.json").string()),
            std::string::npos)
      << r.error().message;
  // The rest went; a second run can finish the job.
  EXPECT_FALSE(fs::exists(game / "VARGA_FIELD/Binaries"));
  EXPECT_TRUE(state_exists(long_path(game.string())));
  r = remove_installation(game.string(), false);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(state_exists(long_path(game.string())));
}

TEST(RetainUnpreserved, DropsSavesInAnyCaseAndKeepsOrder) {
  auto masks = quillet::PatternSet::create(std::vector<std::string>{"VARGA_FIELD/Saved/**"});
  ASSERT_TRUE(masks);
  std::vector<std::string> paths = {"b.txt",
                                    "VARGA_FIELD/Saved/SaveGames/1.sav",
                                    "VARGA_FIELD/Saved",
                                    "varga_field/saved/config/x.ini",
                                    "VARGA_FIELD/SavedGames/y",
                                    "a.txt"};
  retain_unpreserved(paths, *masks);
  EXPECT_EQ(paths, (std::vector<std::string>{"b.txt", "VARGA_FIELD/Saved",
                                             "VARGA_FIELD/SavedGames/y", "a.txt"}));
}

}  // namespace
}  // namespace morvane
