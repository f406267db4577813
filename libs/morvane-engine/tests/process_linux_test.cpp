#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "game_test_support.h"
#include "morvane-engine/sys.h"
#include "temp_dir.h"

namespace morvane::sys {
namespace {

namespace fs = std::filesystem;
using testing_support::HeldGame;
using testing_support::install_test_game;
using testing_support::TempDir;

std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::uint32_t> games_in(const fs::path& dir) {
  return sorted(game_processes(dir.string()));
}

TEST(ProcessListTest, SeesThisProcess) {
  const auto self = static_cast<std::uint32_t>(::getpid());
  auto list = list_processes();
  auto it = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.pid == self; });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->name, fs::read_symlink("/proc/self/exe").filename().string());

  EXPECT_EQ(process_image_path(self), fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(process_image_path(0), std::nullopt);
  EXPECT_EQ(process_image_path(0xFFFFFFFFu), std::nullopt);
}

TEST(GameProcessesTest, FoundInFolderAndSubfoldersOnly) {
  TempDir tmp;
  const fs::path game = tmp / "Game";
  install_test_game(game / "VARGA_FIELD");
  install_test_game(game / "Binaries" / "Linux" / "Varga_Field-Linux-Shipping");
  install_test_game(game / "tools" / "helper");      // inside, but not the game
  install_test_game(tmp / "Game2" / "VARGA_FIELD");  // sibling sharing the name's start
  install_test_game(tmp / "VARGA_FIELD");            // the parent folder

  EXPECT_EQ(games_in(game), std::vector<std::uint32_t>{});
  HeldGame top(game / "VARGA_FIELD");
  HeldGame nested(game / "Binaries" / "Linux" / "Varga_Field-Linux-Shipping");
  HeldGame helper(game / "tools" / "helper");
  HeldGame sibling(tmp / "Game2" / "VARGA_FIELD");
  HeldGame parent(tmp / "VARGA_FIELD");

  const auto want = sorted({top.pid(), nested.pid()});
  EXPECT_EQ(games_in(game), want);
  EXPECT_EQ(sorted(game_processes(game.string() + "/")), want);
  EXPECT_EQ(sorted(game_processes((tmp / "Game" / "." / "Binaries" / "..").string())), want);
  EXPECT_EQ(games_in(tmp / "Game2"), std::vector<std::uint32_t>{sibling.pid()});
  EXPECT_EQ(games_in(game / "Binaries"), std::vector<std::uint32_t>{nested.pid()});
  EXPECT_EQ(games_in(tmp / "Gam"), std::vector<std::uint32_t>{});
  EXPECT_EQ(games_in(tmp / "missing"), std::vector<std::uint32_t>{});
}

TEST(GameProcessesTest, FolderReachedThroughALink) {
  TempDir tmp;
  const fs::path real = tmp / "disk" / "Game";
  install_test_game(real / "VARGA_FIELD");
  fs::create_directory_symlink(real, tmp / "link");

  {
    HeldGame started_from_real(real / "VARGA_FIELD");
    EXPECT_EQ(games_in(tmp / "link"), std::vector<std::uint32_t>{started_from_real.pid()});
  }
  HeldGame started_through_link(tmp / "link" / "VARGA_FIELD");
  EXPECT_EQ(games_in(tmp / "link"), std::vector<std::uint32_t>{started_through_link.pid()});
  EXPECT_EQ(games_in(real), std::vector<std::uint32_t>{started_through_link.pid()});
}

TEST(SystemChecksTest, SteamByExactNameAndNoRuntimeNeededHere) {
  TempDir tmp;
  install_test_game(tmp / "STEAM.EXE");
  install_test_game(tmp / "steam.exe.longer-than-comm");
  {
    HeldGame longer(tmp / "steam.exe.longer-than-comm");
    auto list = list_processes();
    auto it =
        std::find_if(list.begin(), list.end(), [&](auto& e) { return e.pid == longer.pid(); });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->name, "steam.exe.longer-than-comm");
  }
  HeldGame steam(tmp / "STEAM.EXE");
  EXPECT_TRUE(steam_running());
  // No Windows runtime to miss here: the main screen shows no warning about it.
  EXPECT_TRUE(vc_runtime_installed());
}

}  // namespace
}  // namespace morvane::sys
