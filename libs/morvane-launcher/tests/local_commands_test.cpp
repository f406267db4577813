// The commands the dispatcher runs inline: their refusals, effects and answers.

#include <gtest/gtest.h>

#include "launcher_fixture.h"
#include "morvane-engine/codes.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/uninstall.h"
#include "morvane-launcher/commands.h"

namespace morvane::launcher {
namespace {

namespace fs = std::filesystem;
using testing_support::FakeApp;
using testing_support::LauncherWorld;
using testing_support::TempDir;

// Calls a command and expects an answer of that kind.
std::string value_of(FakeApp& app, const std::string& name, const std::string& args = "{}") {
  // A missing answer is recorded as a failure and ends the helper early, because r may not be
  // dereferenced then; the caller's comparison goes on with an empty text.
  auto r = app.call(name, args);
  EXPECT_TRUE(r);
  if (!r) return {};
  EXPECT_EQ(r->kind, Reply::Kind::Value) << r->json << r->text;
  return r->json;
}
CmdError error_of(FakeApp& app, const std::string& name, const std::string& args = "{}") {
  auto r = app.call(name, args);
  EXPECT_TRUE(r);
  if (!r) return {};
  EXPECT_EQ(r->kind, Reply::Kind::Error) << r->json << r->text;
  return r->error;
}

std::string save_args(const Settings& s) {
  return R"({"new":)" + settings_compact(s) + "}";
}

class LocalCommands : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the operations handed to the state point back into the
  // world.
  LauncherWorld world;
  Settings initial;
  std::shared_ptr<AppState> state;
  std::unique_ptr<FakeApp> app;

  // Each call builds a fresh state and app, but the world and its data folder stay, so a loop over
  // rows rewrites the same settings file.
  void start(Settings s = {}) {
    initial = s;
    state = world.state(s);
    app = std::make_unique<FakeApp>(state);
  }
  fs::path settings_file() { return world.data_dir() / "settings.json"; }
};

TEST_F(LocalCommands, SaveSettingsKeepsChannelAndBaseUrlAndListsANewFolder) {
  struct Row {
    const char* name;
    std::optional<std::string> install_dir;
    std::vector<std::string> install_dirs;
    std::vector<std::string> expected_dirs;
  };
  // The folder is compared with the list exactly: other letter case or a trailing backslash makes
  // it a new entry, added at the end; the sent order is kept.
  const Row rows[] = {
      {.name = "listed folder: the list as sent",
       .install_dir = "C:\\G",
       .install_dirs = {"D:\\X", "C:\\G"},
       .expected_dirs = {"D:\\X", "C:\\G"}},
      {.name = "new folder: appended",
       .install_dir = "C:\\New",
       .install_dirs = {"D:\\X"},
       .expected_dirs = {"D:\\X", "C:\\New"}},
      {.name = "other case: appended",
       .install_dir = "c:\\g",
       .install_dirs = {"C:\\G"},
       .expected_dirs = {"C:\\G", "c:\\g"}},
      {.name = "trailing backslash: appended",
       .install_dir = "C:\\G\\",
       .install_dirs = {"C:\\G"},
       .expected_dirs = {"C:\\G", "C:\\G\\"}},
      {.name = "no folder: nothing appended",
       .install_dir = std::nullopt,
       .install_dirs = {"D:\\X"},
       .expected_dirs = {"D:\\X"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Channel and base URL differ between the settings in force and those sent. The saved result
    // takes these two from the former and the rest from the latter, so the channel ends as rc, not
    // other.
    Settings in_force;
    in_force.channel = "rc";
    in_force.base_url = "https://mine/";
    start(in_force);
    Settings sent;
    sent.schema = 3;
    sent.install_dir = row.install_dir;
    sent.install_dirs = row.install_dirs;
    sent.channel = "other";
    sent.base_url = std::nullopt;
    sent.speed_limit_kbps = 7;
    sent.language = "en";
    sent.profile = "lan";
    EXPECT_EQ(value_of(*app, "save_settings", save_args(sent)), "null");
    Settings expected = sent;
    expected.channel = "rc";
    expected.base_url = "https://mine/";
    expected.install_dirs = row.expected_dirs;
    EXPECT_EQ(state->settings.get(), expected);
    EXPECT_EQ(TempDir::read(settings_file()), settings_file_text(expected));
  }
}

TEST_F(LocalCommands, SaveSettingsRefusesWhileAnOperationRunsNotWhileTheGameRuns) {
  start();
  Settings sent;
  sent.profile = "lan";
  // The refusal comes before any change: neither the settings in memory nor the file may be
  // touched.
  state->busy.store(true);
  EXPECT_EQ(error_of(*app, "save_settings", save_args(sent)),
            CmdError(code::busy, "дождитесь окончания операции"));
  EXPECT_EQ(state->settings.get(), Settings{});
  EXPECT_FALSE(fs::exists(settings_file()));

  state->busy.store(false);
  state->running_pid.set(99);
  EXPECT_EQ(value_of(*app, "save_settings", save_args(sent)), "null");
  EXPECT_EQ(state->settings.get().profile, "lan");
}

TEST_F(LocalCommands, SaveSettingsResetsTheEngineOnlyAfterASuccessfulWrite) {
  Settings s;
  s.install_dir = "/srv/old";
  start(s);
  // engine() builds the context from the current settings and hands out the same one until it is
  // reset, which is why comparing references shows a reset.
  EngineRef before = state->engine().value();

  // A folder where the file should be: the write fails.
  fs::create_directories(settings_file() / "x");
  Settings sent = s;
  sent.install_dir = "/srv/new";
  // The new settings take effect in memory even though the write fails, but the reset waits for a
  // successful write. After the failure the settings say /srv/new while the cached engine still
  // serves /srv/old; the retry below brings the two together.
  CmdError e = error_of(*app, "save_settings", save_args(sent));
  EXPECT_EQ(e.code, "E_IO");
  EXPECT_NE(e.message.find("(os error "), std::string::npos) << e.message;
  EXPECT_EQ(state->settings.get().install_dir, "/srv/new");  // in force for the rest of the run
  EXPECT_EQ(state->engine().value(), before);                // still the old folder

  fs::remove_all(settings_file());
  EXPECT_EQ(value_of(*app, "save_settings", save_args(sent)), "null");
  EngineRef after = state->engine().value();
  EXPECT_NE(after, before);
  EXPECT_EQ(after->config.install_dir, "/srv/new");
}

TEST_F(LocalCommands, PauseCancelsTheCachedContextOnly) {
  start();
  EXPECT_EQ(value_of(*app, "pause"), "null");  // nothing cached: no effect
  Settings s;
  s.install_dir = "/srv/g";
  // Set directly, not through save_settings; the engine call below then builds the first context
  // for this folder.
  state->settings.set(s);
  EngineRef e = state->engine().value();
  state->busy.store(true);  // pause does not look at it
  EXPECT_FALSE(e->progress->cancel_requested());
  EXPECT_EQ(value_of(*app, "pause"), "null");
  EXPECT_TRUE(e->progress->cancel_requested());
}

TEST_F(LocalCommands, OpenersCreateTheFolderAndStartTheFileManagerOnIt) {
  start();
  EXPECT_EQ(value_of(*app, "open_logs"), "null");
  EXPECT_TRUE(fs::is_directory(world.data_dir() / "logs"));
  EXPECT_EQ(value_of(*app, "open_game_logs"), "null");  // no install folder: nothing
  EXPECT_EQ(value_of(*app, "open_vcredist"), "null");

  Settings s;
  s.install_dir = (world.dir / "Game").string();
  state->settings.set(s);
  EXPECT_EQ(value_of(*app, "open_game_logs"), "null");
  auto game_logs = world.dir / "Game" / "VARGA_FIELD" / "Saved" / "Logs";
  EXPECT_TRUE(fs::is_directory(game_logs));
  // Four open commands leave three entries: the first open_game_logs, with no install folder set,
  // still answers null but opens nothing.
  EXPECT_EQ(world.opened, (std::vector<std::string>{
                              (world.data_dir() / "logs").string(),
                              "https://aka.ms/vs/17/release/vc_redist.x64.exe",
                              game_logs.string(),
                          }));
}

TEST_F(LocalCommands, PathIsAsciiLooksAtEveryByte) {
  start();
  const std::pair<const char*, const char*> rows[] = {
      {"", "true"},         {"C:\\\\Games\\\\Morvane", "true"},
      {"\\u007f", "true"},  {"C:\\\\Игры", "false"},
      {"\\u0080", "false"},
  };
  for (const auto& [path, answer] : rows)
    EXPECT_EQ(value_of(*app, "path_is_ascii", std::string(R"({"path":")") + path + "\"}"), answer)
        << path;
}

// A game folder with a hand-written state file recording one file.
fs::path make_install(const TempDir& dir, const std::string& name) {
  dir.write(name + "/VARGA_FIELD/Game.exe", "12345");
  // Not recorded in the state file, yet counted in the folder's size and kept when the saves are
  // not to go.
  dir.write(name + "/VARGA_FIELD/Saved/SaveGames/slot.sav", "sav");
  dir.write(name + "/.morvane/state.json",
            R"({"schema":1,"channel":"test","installed_version":"1.0.0","seen_seq":0,)"
            R"("phase":"ready","target_version":null,"files":{"VARGA_FIELD/Game.exe":)"
            R"({"size":5,"mtime":0,"sha256":")" +
                std::string(64, '0') + R"("}}})");
  return dir / name;
}

TEST_F(LocalCommands, UninstallGameRefusesAndAlwaysLetsGoOfTheBusyFlag) {
  start();
  // Busy, then the game running: one refusal for both, the flag as it was.
  state->busy.store(true);
  EXPECT_EQ(error_of(*app, "uninstall_game", R"({"withSaves":false})"),
            CmdError(code::busy, "игра запущена или идёт операция"));
  // A refusal must leave a flag that another operation holds; clearing it would let a second
  // operation in beside the first.
  EXPECT_TRUE(state->busy.load());
  state->busy.store(false);
  state->running_pid.set(5);
  EXPECT_EQ(error_of(*app, "uninstall_game", R"({"withSaves":false})"),
            CmdError(code::busy, "игра запущена или идёт операция"));
  EXPECT_FALSE(state->busy.load());
  state->running_pid.set(std::nullopt);

  // With no folder chosen the command fails after getting past the busy check; the flag must be
  // free afterwards, or later operations would be refused.
  EXPECT_EQ(error_of(*app, "uninstall_game", R"({"withSaves":true})"),
            CmdError(code::no_dir, "папка не выбрана"));
  EXPECT_FALSE(state->busy.load());

  Settings s;
  s.install_dir = (world.dir / "Empty").string();
  state->settings.set(s);
  EngineRef cached = state->engine().value();
  EXPECT_EQ(error_of(*app, "uninstall_game", R"({"withSaves":true})").code, "E_NOT_INSTALLED");
  EXPECT_FALSE(state->busy.load());
  EXPECT_EQ(state->engine().value(), cached);  // a failed removal keeps the context
}

TEST_F(LocalCommands, UninstallGameHoldsTheBusyFlagWhileItRemoves) {
  auto game = make_install(world.dir, "Game");
  Settings s;
  s.install_dir = game.string();
  auto ops = world.ops();
  bool busy_during = false;
  // The wrapper reads the flag from inside the removal, then does the real one. It captures by
  // reference, so it sees the state assigned a few lines further down.
  ops.remove_installation = [&](std::string_view folder, bool with_saves) {
    busy_during = state->busy.load();
    return morvane::remove_installation(folder, with_saves);
  };
  initial = s;
  // Built by hand because start() would take the world's plain operations and leave the wrapper
  // out.
  state = std::make_shared<AppState>(s, ops);
  app = std::make_unique<FakeApp>(state);
  EngineRef cached = state->engine().value();

  // The whole folder's size, measured before: 5 + 3 bytes and the state file.
  const auto total = 8 + fs::file_size(game / ".morvane" / "state.json");
  // The answer counts the kept save as well: 5 bytes of Game.exe, 3 of slot.sav and the state
  // file, although slot.sav is still there afterwards.
  EXPECT_EQ(value_of(*app, "uninstall_game", R"({"withSaves":false})"), std::to_string(total));
  EXPECT_TRUE(busy_during);
  EXPECT_FALSE(state->busy.load());
  EXPECT_FALSE(fs::exists(game / "VARGA_FIELD" / "Game.exe"));
  EXPECT_TRUE(fs::exists(game / "VARGA_FIELD" / "Saved" / "SaveGames" / "slot.sav"));
  // The old context belonged to an installation that is gone, so a successful removal drops it and
  // engine() builds a new one.
  EXPECT_NE(state->engine().value(), cached);
  EXPECT_EQ(state->settings.get(), s);  // the folder stays in the settings
}

}  // namespace
}  // namespace morvane::launcher
