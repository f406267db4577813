// The launcher's Windows files on real Win32 calls: its data folder under
// LOCALAPPDATA, its own files and the start of a program for the player (data
// protection: protect_test.cpp).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "morvane-launcher/entry.h"
#include "morvane-launcher/logging.h"
#include "morvane-launcher/opener.h"
#include "morvane-launcher/private_files.h"
#include "morvane-launcher/settings.h"
#include "win_test_support.h"

namespace {

namespace fs = std::filesystem;
namespace launcher = morvane::launcher;
using win_testing::TempDir;
using win_testing::utf8;

// Sets (or with none, removes) a variable of this process for the C runtime,
// which the launcher reads it through, and for Windows, which children get it from.
class EnvVar {
 public:
  // Keeps the current value before replacing it, so the destructor can put it back.
  EnvVar(const wchar_t* name, const wchar_t* value) : name_(name) {
    // The value is copied because the pointer leads into the runtime's environment, which set()
    // then changes.
    if (const wchar_t* old = _wgetenv(name)) old_ = old;
    set(value);
  }
  // A variable that was not set before is removed again. Objects for one name may nest, since they
  // are destroyed in reverse order and each restores what it found.
  ~EnvVar() { set(old_ ? old_->c_str() : nullptr); }
  // A copy would restore the old value a second time, perhaps while the original is still in use.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  void set(const wchar_t* value) {
    // For the C runtime an empty value removes the variable; the Windows call below takes a null
    // for that.
    _wputenv_s(name_.c_str(), value ? value : L"");
    ::SetEnvironmentVariableW(name_.c_str(), value);
  }
  std::wstring name_;
  std::optional<std::wstring> old_;
};

std::wstring temp_path() {
  wchar_t buf[MAX_PATH + 1];
  // The returned length leaves out the terminating null, and the path ends with a backslash, so
  // callers append a name directly. A failed call returns 0 and gives an empty string.
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  return std::wstring(buf, n);
}

TEST(WineLauncherDataTest, FoldersUnderLocalAppData) {
  {
    EnvVar local(L"LOCALAPPDATA", L"C:\\users\\Игрок\\AppData\\Local");
    EXPECT_EQ(launcher::app_data_dir(launcher::process_env()).native(),
              L"C:\\users\\Игрок\\AppData\\Local\\MorvaneLauncher");
    EXPECT_EQ(launcher::settings_path(launcher::process_env()).native(),
              L"C:\\users\\Игрок\\AppData\\Local\\MorvaneLauncher\\settings.json");
    EXPECT_EQ(launcher::default_game_dir(launcher::process_env()).native(),
              L"C:\\users\\Игрок\\AppData\\Local\\MorvaneOnline\\Game");
  }
  {
    // A value that is not valid Unicode counts as not set.
    EnvVar local(L"LOCALAPPDATA", L"C:\\bad\xD800");
    // The lone surrogate D800 has no UTF-8 form, so the lookup gives no value and the data folder
    // falls back to the temporary one, as for an unset variable.
    EXPECT_FALSE(launcher::process_env()("LOCALAPPDATA").has_value());
    EXPECT_EQ(launcher::app_data_dir(launcher::process_env()).native(),
              temp_path() + L"MorvaneLauncher");
  }
  EnvVar local(L"LOCALAPPDATA", nullptr);
  EXPECT_EQ(launcher::app_data_dir(launcher::process_env()).native(),
            temp_path() + L"MorvaneLauncher");
  // Without LOCALAPPDATA the game folder falls back to a fixed path on C:, not to the temporary
  // folder as the launcher's data does.
  EXPECT_EQ(launcher::default_game_dir(launcher::process_env()).native(),
            L"C:\\Games\\MorvaneOnline\\Game");
}

TEST(WineLauncherDataTest, SettingsFileRoundTrip) {
  TempDir dir;
  // The test does not create this folder itself, so writing the settings has to make it along with
  // the launcher's folder inside.
  EnvVar local(L"LOCALAPPDATA", (dir / L"Локальные").c_str());
  // Both overrides are cleared so that values from the surrounding environment cannot change what
  // is loaded.
  EnvVar channel(L"MORVANE_CHANNEL", nullptr);
  EnvVar base(L"MORVANE_BASE_URL", nullptr);
  launcher::Settings s = launcher::load_settings(launcher::process_env());
  EXPECT_EQ(s.channel, "test");
  s.install_dir = "D:\\Игры\\Morvane";
  s.install_dirs = {"D:\\Игры\\Morvane"};
  const fs::path file = launcher::settings_path(launcher::process_env());
  // A false result means success here, as with an error code.
  ASSERT_FALSE(launcher::write_settings(s, file));
  // No temporary file may stay beside the settings after a successful write.
  EXPECT_FALSE(win_testing::exists(dir / L"Локальные\\MorvaneLauncher\\settings.tmp"));
  const launcher::Settings back = launcher::load_settings(launcher::process_env());
  EXPECT_EQ(back.install_dir, s.install_dir);
  EXPECT_EQ(back.install_dirs, s.install_dirs);

  // The environment's channel wins over the settings file written above. This object goes first at
  // the end of the test, leaving the variable unset until the outer one restores it.
  EnvVar override_channel(L"MORVANE_CHANNEL", L"бета");
  EXPECT_EQ(launcher::load_settings(launcher::process_env()).channel, "бета");
}

TEST(WineLauncherFilesTest, PrivateFilesAndTheAppendedLog) {
  TempDir dir;
  const fs::path folder = dir / L"MorvaneLauncher\\logs";
  ASSERT_FALSE(launcher::create_private_dirs(folder));
  ASSERT_FALSE(launcher::write_private_file(folder / L"account.json", "{}"));
  EXPECT_EQ(win_testing::read_file(folder.native() + L"\\account.json"), "{}");

  const std::wstring log = folder.native() + L"\\launcher-20261219.log";
  // Each pass opens the log anew, so finding both lines at the end shows that opening appends
  // instead of truncating.
  for (const char* line : {"one\n", "two\n"}) {
    launcher::AppendFile f;
    ASSERT_FALSE(f.open(log));
    ASSERT_FALSE(f.write(line));
    // Others read it while it is open.
    EXPECT_TRUE(win_testing::read_file(log).has_value());
  }
  EXPECT_EQ(win_testing::read_file(log), "one\ntwo\n");
}

TEST(WineLauncherFilesTest, LocalTimeAndTheLargeStackThread) {
  // The check runs this program with TZ=UTC.
  const launcher::LocalStamp stamp = launcher::local_stamp(
      std::chrono::system_clock::from_time_t(86400 * 365 + 3661) + std::chrono::milliseconds(42),
      launcher::LogClock::system());
  // 86400 * 365 seconds is the whole of 1970, giving 1 January 1971; the remaining 3661 seconds
  // are one hour, one minute and one second, and the 42 ms are padded to three digits.
  EXPECT_EQ(stamp.date, "19710101");
  EXPECT_EQ(stamp.time, "01:01:01.042");

  // A default id belongs to no thread, so a changed value shows that the body ran.
  std::thread::id ran_on;
  const std::error_code ec =
      launcher::run_on_thread_with_stack(std::size_t{16} << 20, "large", [&] {
        // More than the 1 MiB a Windows thread gets by default.
        volatile char deep[8 << 20];
        // Writing both ends of the 8 MiB array needs the requested 16 MiB stack; volatile keeps
        // the writes from being optimised away.
        deep[0] = 1;
        deep[sizeof deep - 1] = 1;
        ran_on = std::this_thread::get_id();
      });
  EXPECT_FALSE(ec);
  // ran_on is read without a lock, which relies on the call above returning only after the thread
  // has finished.
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(WineLauncherFilesTest, CommandLineIsReadWide) {
  // With a count of 0 and a null array, the arguments can only come from the process's own command
  // line.
  const std::vector<std::string> args = launcher::collect_args(0, nullptr);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find("morvane-windows-tests"), std::string::npos);
}

TEST(WineOpenerTest, StartsTheProgramWithItsArguments) {
  EXPECT_EQ(launcher::file_manager_program(), "explorer.exe");
  TempDir dir;
  const std::wstring program = dir / L"Папка с пробелами\\opener-probe.exe";
  win_testing::copy_program(L"echo-args.exe", program);
  const std::wstring report = dir / L"report";
  EnvVar to(L"MORVANE_ECHO_TO", report.c_str());
  // The first argument has a space and ends in a backslash: once quoted, that backslash must be
  // doubled or it would escape the closing quote.
  const std::vector<std::string> args = {"C:\\Games\\Morvane Online\\", "x"};
  ASSERT_TRUE(launcher::start_detached(utf8(program.substr(4)), args));
  // Not waited for by the launcher: the test waits for the report instead.
  std::optional<std::string> bytes;
  for (int i = 0; i < 300 && !(bytes = win_testing::read_file(report)); ++i) ::Sleep(100);
  ASSERT_TRUE(bytes.has_value());
  auto echo = win_testing::parse_echo(*bytes);
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->args, args);

  // A program that does not exist must be reported as a failed start.
  EXPECT_FALSE(launcher::start_detached(utf8(dir / L"missing.exe"), {}));
}

TEST(WineOpenerTest, ABareNameIsNeverTakenFromTheCurrentFolder) {
  TempDir dir;
  // The program lies only in the folder that becomes current below, so a start by bare name could
  // succeed only by searching there.
  win_testing::copy_program(L"echo-args.exe", dir / L"planted-probe.exe");
  const std::wstring report = dir / L"report";
  EnvVar to(L"MORVANE_ECHO_TO", report.c_str());
  wchar_t before[MAX_PATH];
  ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, before), 0u);
  // The current folder belongs to the whole process. It is put back right after the start, before
  // TempDir goes, since Windows does not remove a folder that is in use as a current one.
  ASSERT_TRUE(::SetCurrentDirectoryW(dir.path().substr(4).c_str()));
  const bool started = launcher::start_detached("planted-probe.exe", {"x"});
  ::SetCurrentDirectoryW(before);
  EXPECT_FALSE(started);
  ::Sleep(500);
  // The half second before this gives a child that was started after all time to write its report,
  // so the check does not rest on the returned value alone.
  EXPECT_FALSE(win_testing::read_file(report).has_value());
}

}  // namespace
