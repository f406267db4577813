#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game_test_support.h"
#include "log_capture.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/launch.h"
#include "temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing_support::install_test_game;
using testing_support::LogCapture;
using testing_support::TempDir;

struct Record {
  std::string cwd;
  std::string session;
  std::string extra_fds;
  std::vector<std::string> args;
};

// What the stand-in game wrote: NUL-separated fields.
Record read_record(const fs::path& file) {
  std::string text = TempDir::read(file);
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\0') {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  Record r;
  if (fields.size() < 3) return r;
  r.cwd = fields[0];
  r.session = fields[1];
  r.extra_fds = fields[2];
  r.args.assign(fields.begin() + 3, fields.end());
  return r;
}

class LaunchGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = long_path(path_utf8(tmp_ / "Game"));
    record_ = tmp_ / "record";
    ::setenv("MORVANE_RECORD", record_.c_str(), 1);
    manifest_.launch.exe = "Binaries/Linux/VARGA_FIELD";
  }
  void TearDown() override { ::unsetenv("MORVANE_RECORD"); }

  TempDir tmp_;
  fs::path root_;
  fs::path record_;
  quillet::Manifest manifest_;
};

TEST_F(LaunchGameTest, StartsWithExactArgumentsInTheRootAndMasksTheToken) {
  install_test_game(root_ / "Binaries" / "Linux" / "VARGA_FIELD");
  quillet::Channel channel;
  channel.servers = {{"eu", "Europe", "10.0.0.5:7777", std::nullopt}};
  quillet::LaunchProfile profile{"online",
                                 "Online",
                                 "eu",
                                 {"-connect={server.address}", "", "a b", "quote\"d", "trailing\\",
                                  "-auth={auth.token}", "{auth.token}", "Игрок Один"}};
  const std::string token = "tok\"en-42";
  auto args = resolve_profile_args(channel, profile, token);
  ASSERT_TRUE(args.ok()) << args.error().display();

  // A descriptor the launcher holds open must not reach the game.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  LogCapture log;
  auto game = launch_game(root_, manifest_, *args, token);
  ::close(leaked);
  ASSERT_TRUE(game.ok()) << game.error().display();
  EXPECT_GT(game->pid(), 0u);
  ASSERT_TRUE(game->wait());

  Record r = read_record(record_);
  EXPECT_EQ(r.cwd, fs::canonical(root_).string());
  EXPECT_EQ(r.session, "session-leader");
  EXPECT_EQ(r.extra_fds, "");
  EXPECT_EQ(r.args,
            (std::vector<std::string>{"-connect=10.0.0.5:7777", "", "a b", "quote\"d", "trailing\\",
                                      "-auth=" + token, token, "Игрок Один"}));

  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, log::Level::Info);
  EXPECT_EQ(records[0].target, "morvane_engine::launch");
  EXPECT_EQ(records[0].message,
            "запуск " + (root_ / "Binaries" / "Linux" / "VARGA_FIELD").string() +
                R"( ["-connect=10.0.0.5:7777", "", "a b", "quote\"d", "trailing\\", )"
                R"("-auth=***", "***", "Игрок Один"])");
  EXPECT_FALSE(log.contains("tok"));
}

TEST_F(LaunchGameTest, WorkingFolderBelowTheRoot) {
  install_test_game(root_ / "Binaries" / "Linux" / "VARGA_FIELD");
  manifest_.launch.working_dir = "Binaries/Linux";
  auto game = launch_game(root_, manifest_, {}, "");
  ASSERT_TRUE(game.ok()) << game.error().display();
  ASSERT_TRUE(game->wait());
  Record r = read_record(record_);
  EXPECT_EQ(r.cwd, fs::canonical(root_ / "Binaries" / "Linux").string());
  EXPECT_EQ(r.args, std::vector<std::string>{});
}

TEST_F(LaunchGameTest, Failures) {
  LogCapture log;
  // Nothing installed: named as the manifest writes it, and nothing logged.
  auto missing = launch_game(root_, manifest_, {"-a"}, "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), CmdError("E_NOT_INSTALLED", "нет Binaries/Linux/VARGA_FIELD"));
  EXPECT_TRUE(log.records().empty());

  install_test_game(root_ / "Binaries" / "Linux" / "VARGA_FIELD",
                    fs::perms::owner_read | fs::perms::owner_write);
  auto not_executable = launch_game(root_, manifest_, {}, "");
  ASSERT_FALSE(not_executable.ok());
  EXPECT_EQ(not_executable.error(), CmdError("E_LAUNCH", std::generic_category().message(EACCES)));

  fs::permissions(root_ / "Binaries" / "Linux" / "VARGA_FIELD", fs::perms::owner_all);
  manifest_.launch.working_dir = "NoSuchFolder";
  auto no_folder = launch_game(root_, manifest_, {}, "");
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error(), CmdError("E_LAUNCH", std::generic_category().message(ENOENT)));
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
}  // namespace morvane
