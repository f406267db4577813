// The program's entry: the argument scan, the uninstall mode run as the real
// executable against install folders, and the window mode's start-up.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "morvane-engine/fsutil.h"
#include "morvane-launcher/entry.h"
#include "run_program.h"
#include "temp_dir.h"

namespace morvane::launcher {
namespace {

namespace fs = std::filesystem;
using testing_support::run_program;
using testing_support::TempDir;

// A switch counts only as a whole argument in its exact spelling, at any position. The two scans
// are independent: --with-saves is reported even when no uninstall is asked for.
TEST(ArgumentScan, WholeArgumentsExactlyFromTheFirstOn) {
  struct Row {
    std::vector<std::string> args;
    bool uninstall, with_saves;
  };
  const Row rows[] = {
      {{"MorvaneLauncher"}, false, false},
      {{"MorvaneLauncher", "--uninstall-game"}, true, false},
      {{"MorvaneLauncher", "--uninstall-game", "--uninstall-game"}, true, false},
      {{"MorvaneLauncher", "--with-saves", "--uninstall-game"}, true, true},
      {{"MorvaneLauncher", "--uninstall-game", "x", "--with-saves"}, true, true},
      {{"MorvaneLauncher", "--with-saves"}, false, true},
      {{"--uninstall-game"}, true, false},  // the program's own name counts
      {{"--with-saves", "--uninstall-game"}, true, true},
      {{"MorvaneLauncher", "--Uninstall-Game", "--WITH-SAVES"}, false, false},
      {{"MorvaneLauncher", "--uninstall-game=1", "--with-saves=yes"}, false, false},
      {{"MorvaneLauncher", "--uninstall-game ", " --with-saves"}, false, false},
      {{"MorvaneLauncher", "--uninstall-gam", "-with-saves"}, false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(has_uninstall_arg(row.args), row.uninstall) << ::testing::PrintToString(row.args);
    EXPECT_EQ(has_with_saves_arg(row.args), row.with_saves) << ::testing::PrintToString(row.args);
  }
}

TEST(ArgumentScan, AnArgumentThatIsNotUtf8IsNoSwitchAndStopsNothing) {
  // The second argument is the real switch with a stray byte 0xFF behind it, and the third is a
  // lone lead byte 0xC3; neither is valid UTF-8.
  char a0[] = "prog", a1[] = "--uninstall-game\xff", a2[] = "\xc3", a3[] = "--with-saves";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  // Arguments that cannot be decoded are dropped whole, not repaired. Repairing the second by
  // cutting its last byte would turn it into the uninstall switch.
  auto args = collect_args(4, argv);
  EXPECT_EQ(args, (std::vector<std::string>{"prog", "--with-saves"}));
}

TEST(UninstallFolders, SortedByBytesWithoutExactDuplicates) {
  struct Row {
    std::vector<std::string> dirs;
    std::optional<std::string> dir;
    std::vector<std::string> expected;
  };
  // The current folder joins the list and exact repeats collapse. Order is by byte: "C" (0x43)
  // comes before "c" (0x63), a prefix comes before the longer text, and Ж, which starts with 0xD0,
  // comes after all ASCII. Nothing is normalised, so "C:\G" and "C:\G\" both stay, and so does an
  // empty text.
  const Row rows[] = {
      {{}, std::nullopt, {}},
      {{"D:\\G", "C:\\G"}, std::nullopt, {"C:\\G", "D:\\G"}},
      {{"C:\\G"}, "C:\\G", {"C:\\G"}},
      {{"c:\\g", "C:\\G", "C:\\G\\"}, std::nullopt, {"C:\\G", "C:\\G\\", "c:\\g"}},
      {{"/g/Ж", "/g/z", "/g/Z", "/g"}, "/g/z", {"/g", "/g/Z", "/g/z", "/g/Ж"}},
      {{"", "a", ""}, "", {"", "a"}},
  };
  for (const auto& row : rows) {
    Settings s;
    s.install_dirs = row.dirs;
    s.install_dir = row.dir;
    EXPECT_EQ(uninstall_folders(s), row.expected) << ::testing::PrintToString(row.dirs);
  }
}

#if defined(MORVANE_LAUNCHER_EXE) && defined(MORVANE_START_DRIVER)

// One user's world for the executable: its data folder and its game folders.
class Program : public ::testing::Test {
 protected:
  TempDir home;
  // This has to match the XDG_DATA_HOME given in env(): the launcher adds its own folder name
  // below it.
  fs::path data() { return home / "share" / "MorvaneLauncher"; }

  std::vector<std::string> env() {
    // No display: whatever shell the build has cannot open a window here.
    return {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home / "share").string(),
            "PATH=/usr/bin:/bin"};
  }
  // The log lines without their time stamps.
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    // A run that logged nothing may not have made the folder, so a missing folder counts as no
    // lines.
    if (!fs::exists(data() / "logs")) return lines;
    for (const auto& e : fs::directory_iterator(data() / "logs")) {
      std::string text = TempDir::read(e.path());
      std::size_t start = 0;
      while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The time stamp takes the first 13 bytes of each line. With a line feed 40 bytes after
        // the start, the 27 bytes between the stamp and the line feed are kept.
        lines.push_back(text.substr(start + 13, end - start - 13));
        start = end + 1;
      }
    }
    return lines;
  }
  void settings(const std::string& json) {
    home.write("share/MorvaneLauncher/settings.json", json);
  }
};

// Writes the install record by hand, in the phase "ready" and with made-up times and hashes, so
// the tests can record files that do not match the disk or do not exist.
std::string state_json(const std::vector<std::pair<std::string, std::uint64_t>>& files) {
  std::string out =
      R"({"schema":1,"channel":"test","installed_version":"1.0.0","seen_seq":3,"phase":"ready",)"
      R"("target_version":null,"files":{)";
  for (std::size_t i = 0; i < files.size(); ++i)
    out += (i ? "," : "") +
           ("\"" + files[i].first + "\":{\"size\":" + std::to_string(files[i].second) +
            R"(,"mtime":0,"sha256":")" + std::string(64, 'a') + "\"}");
  return out + "}}";
}

// An install folder: a recorded game file, a recorded save, an unrecorded save
// and a file of the player's own, the recorded game file padded so that the
// whole folder holds `total` bytes.
void make_game(const TempDir& home, const std::string& name, std::uint64_t total) {
  // The record gives Game.exe a size of 0 although the file is padded, so its removal shows that
  // the recorded path decides, not a matching size or hash. The last entry points out of the
  // folder and names no existing file; the uninstall must still finish.
  std::string state = state_json({{"VARGA_FIELD/Game.exe", 0},
                                  {"VARGA_FIELD/Saved/Config/Engine.ini", 3},
                                  {"../outside.txt", 1}});
  home.write(name + "/.morvane/state.json", state);
  home.write(name + "/VARGA_FIELD/Saved/Config/Engine.ini", "ini");
  home.write(name + "/VARGA_FIELD/Saved/SaveGames/slot.sav", "save");
  home.write(name + "/notes.txt", "mine");
  // Everything but Game.exe: the record itself, "ini" (3), "save" (4) and "mine" (4). The total
  // must not be below this sum, because the subtraction is unsigned.
  const std::uint64_t rest = state.size() + 3 + 4 + 4;
  home.write(name + "/VARGA_FIELD/Game.exe", std::string(total - rest, 'x'));
}

// Runs the real executable over eight folder texts. One is a repeat, so seven visits remain, and
// each leaves one line in the log whether it removed, skipped or failed.
TEST_F(Program, UninstallModeVisitsEveryKnownFolderOnceInByteOrder) {
  const std::string g = home.path().string();
  make_game(home, "A", 1572864);  // 1.5 MiB
  make_game(home, "B", 2000);     // 0.0 MiB
  // The record breaks off in the middle, so this folder must fail with a JSON error and be left
  // alone while the folders after it are still visited.
  home.write("Broken/.morvane/state.json", "{\"schema\":");
  home.write("Broken/VARGA_FIELD/Game.exe", "x");
  // The state the engine writes itself.
  home.write("Engine/VARGA_FIELD/Game.exe", "12345");
  quillet::State st;
  st.channel = "test";
  st.installed_version = "1.0.0";
  st.files["VARGA_FIELD/Game.exe"] = {5, 0, std::string(64, '0')};
  ASSERT_TRUE(save_state(long_path(g + "/Engine"), st).ok());
  // Measured before the run, because the folder is gone afterwards. The size of the engine's own
  // record is not fixed, so it is read from the disk.
  const auto engine_bytes = 5 + fs::file_size(home / "Engine/.morvane/state.json");

  // "/A/" and "/A" are one folder under two texts, and both are visited. "/B" is listed twice and
  // visited once. "/a" and "/Missing" do not exist.
  settings(R"({"install_dir":")" + g + R"(/A","install_dirs":[")" + g + R"(/Missing",")" + g +
           R"(/B",")" + g + R"(/A/",")" + g + R"(/Broken",")" + g + R"(/a",")" + g +
           R"(/Engine",")" + g + R"(/B"]})");
  auto run = run_program(MORVANE_LAUNCHER_EXE, {"MorvaneLauncher", "--uninstall-game"}, env());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  const std::string t = "[morvane_launcher_lib] ";
  // "/A/" comes right after "/A", when the record has already been removed, so the second visit
  // ends as a skip and not as an error.
  const std::vector<std::string> expected = {
      "INFO  " + t + "деинсталляция: удалено " + g + "/A (1.5 МБ)",
      "WARN  " + t + "деинсталляция: " + g + "/A/ без .morvane/state.json — пропуск",
      "INFO  " + t + "деинсталляция: удалено " + g + "/B (0.0 МБ)",
  };
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // parser's own words after the code are left open.
  EXPECT_EQ(lines[3].rfind("WARN  " + t + "деинсталляция " + g + "/Broken: [E_JSON] ", 0), 0u)
      << lines[3];
  EXPECT_EQ(lines[4], "INFO  " + t + "деинсталляция: удалено " + g + "/Engine (" +
                          fmt::format("{:.1f}", engine_bytes / 1048576.0) + " МБ)");
  EXPECT_EQ(lines[5],
            "WARN  " + t + "деинсталляция: " + g + "/Missing без .morvane/state.json — пропуск");
  EXPECT_EQ(lines[6],
            "WARN  " + t + "деинсталляция: " + g + "/a без .morvane/state.json — пропуск");

  // The recorded game files went; the saves, the player's files and the broken folder stay.
  for (const char* name : {"A", "B"}) {
    SCOPED_TRACE(name);
    const fs::path game = home / name;
    EXPECT_FALSE(fs::exists(game / "VARGA_FIELD/Game.exe"));
    EXPECT_FALSE(fs::exists(game / ".morvane"));
    EXPECT_TRUE(fs::exists(game / "VARGA_FIELD/Saved/Config/Engine.ini"));
    EXPECT_TRUE(fs::exists(game / "VARGA_FIELD/Saved/SaveGames/slot.sav"));
    EXPECT_TRUE(fs::exists(game / "notes.txt"));
  }
  // This folder held nothing but its recorded file and the record, so it goes as well. A and B
  // stay because they still hold files that were kept.
  EXPECT_FALSE(fs::exists(home / "Engine"));
  EXPECT_TRUE(fs::exists(home / "Broken/VARGA_FIELD/Game.exe"));
  // The settings still name every folder.
  EXPECT_NE(TempDir::read(data() / "settings.json").find("/Missing"), std::string::npos);
}

TEST_F(Program, WithSavesInEitherOrderTheRecordedFilesTheSavesAndTheServiceFolderGo) {
  // The third line has no program name, so its first argument already counts. The fourth carries
  // bytes that are not UTF-8, which must not hide the switches behind them.
  const std::vector<std::vector<std::string>> command_lines = {
      {"MorvaneLauncher", "--uninstall-game", "--with-saves"},
      {"MorvaneLauncher", "--with-saves", "--uninstall-game"},
      {"--uninstall-game", "--with-saves"},
      {"MorvaneLauncher", "\xff\xfe", "--with-saves", "--uninstall-game"},
  };
  for (const auto& argv : command_lines) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    // The folder is built again for each command line, since the run before has emptied it.
    make_game(home, "G", 4096);
    settings(R"({"install_dir":")" + (home / "G").string() + "\"}");
    auto run = run_program(MORVANE_LAUNCHER_EXE, argv, env());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(fs::exists(home / "G/VARGA_FIELD/Game.exe"));
    // The whole Saved folder goes, slot.sav included, though the record never named that file.
    EXPECT_FALSE(fs::exists(home / "G/VARGA_FIELD/Saved"));
    EXPECT_FALSE(fs::exists(home / "G/.morvane"));
    // A file the launcher never recorded stays.
    EXPECT_TRUE(fs::exists(home / "G/notes.txt"));
  }
}

TEST_F(Program, NoFolderKnownNothingLoggedExitZero) {
  // The first round has no settings file at all and the second an empty object. Both mean that no
  // folder is known, which is not an error.
  for (bool with_file : {false, true}) {
    if (with_file) settings("{}");
    auto run = run_program(MORVANE_LAUNCHER_EXE, {"MorvaneLauncher", "--uninstall-game"}, env());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(log_lines().empty());
  }
}

TEST_F(Program, AnythingButTheExactSwitchStartsTheWindowMode) {
  const std::vector<std::vector<std::string>> command_lines = {
      {"MorvaneLauncher"},
      {"MorvaneLauncher", "--with-saves"},
      {"MorvaneLauncher", "--Uninstall-Game"},
      {"MorvaneLauncher", "--uninstall-game=yes"},
  };
  for (const auto& argv : command_lines) {
    SCOPED_TRACE(::testing::PrintToString(argv));
    // A complete install that the settings know about is in place, so a switch matched too loosely
    // would really delete the game and be caught below.
    make_game(home, "G", 4096);
    settings(R"({"install_dir":")" + (home / "G").string() + "\"}");
    auto run = run_program(MORVANE_LAUNCHER_EXE, argv, env());
    // Without a display the window cannot open: the fatal start path.
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.err.rfind("ошибка запуска ", 0), 0u) << run.err;
    EXPECT_TRUE(fs::exists(home / "G/VARGA_FIELD/Game.exe"));
  }
}

TEST_F(Program, WindowModeStartsTheShellWithTheStateAndWritesTheStartLine) {
  settings(R"({"channel":"beta"})");
  // The first two entries of env() carry the home and data folders. MORVANE_CHANNEL is added to
  // them and wins over the "beta" in the settings file.
  auto ok = run_program(MORVANE_START_DRIVER, {"start-driver", "ok"},
                        {env()[0], env()[1], "MORVANE_CHANNEL=rc"});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "dialog=1 setup=1 channel=rc\n");
  EXPECT_EQ(ok.err, "");
  // Read before the second run, which uses the same data folder and so the same logs.
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{"INFO  [morvane_launcher_lib] Morvane Launcher 1.2.3 старт"}));

  // An override that is not UTF-8 is ignored.
  auto bad = run_program(MORVANE_START_DRIVER, {"start-driver", "ok"},
                         {env()[0], env()[1], "MORVANE_CHANNEL=r\xffc"});
  EXPECT_EQ(bad.out, "dialog=1 setup=1 channel=beta\n");
}

TEST_F(Program, AFailedStartEndsWith101OnStandardErrorOnly) {
  struct Row {
    const char* mode;
    const char* err;
  };
  // One start fails while the configuration is made, the other while the shell runs. Both must end
  // with the same exit code and with the full text on standard error.
  const Row rows[] = {
      {"config-fails",
       "failed to create the generated configuration: no window in the configuration\n"},
      {"run-fails", "ошибка запуска fake-shell: no display\n"},
  };
  for (const auto& row : rows) {
    auto run = run_program(MORVANE_START_DRIVER, {"start-driver", row.mode}, env());
    EXPECT_EQ(run.exit_code, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, row.err);
    // The start line seen after a good start must be missing here: a start that fails leaves
    // nothing in the log.
    EXPECT_TRUE(log_lines().empty());
  }
}

#endif

}  // namespace
}  // namespace morvane::launcher
