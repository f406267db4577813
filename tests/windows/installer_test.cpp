// The launcher's start of a downloaded installer, through the Windows shell.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "morvane-launcher/installer.h"
#include "morvane-launcher/update_package.h"
#include "quillet-core/error.h"
#include "win_test_support.h"

namespace {

namespace launcher = morvane::launcher;
using win_testing::TempDir;
using win_testing::utf8;

// Copies the echo program to a path with Cyrillic letters and spaces, starts it as an installer,
// then compares the arguments it received.
TEST(WineInstallerTest, StartedThroughTheShellWithItsParameters) {
  TempDir dir;
  const std::wstring program = dir / L"Обновление 0.3.3\\MorvaneLauncher_0.3.3_x64-setup.exe";
  win_testing::copy_program(L"echo-args.exe", program);
  // echo-args inherits MORVANE_ECHO_TO from this process and writes its report to that file
  // instead of its standard output.
  const std::wstring report = dir / L"report";
  ::SetEnvironmentVariableW(L"MORVANE_ECHO_TO", report.c_str());
  // substr(4) cuts the four characters of the "\\?\" prefix, so the shell gets the plain path.
  const launcher::InstallerLaunch launch{
      utf8(program.substr(4)), launcher::nsis_parameters({"--uninstall-game", "a b", ""})};
  auto started = launcher::system_installer_starter()->start(launch);
  ASSERT_TRUE(started.ok()) << started.error();
  // The start does not wait: the test waits for the report instead.
  std::optional<std::string> bytes;
  // At most 300 tries 100 ms apart, about 30 seconds. The child renames its finished report into
  // place, so a file that can be read is complete.
  for (int i = 0; i < 300 && !(bytes = win_testing::read_file(report)); ++i) ::Sleep(100);
  ::SetEnvironmentVariableW(L"MORVANE_ECHO_TO", nullptr);
  ASSERT_TRUE(bytes.has_value());
  auto echo = win_testing::parse_echo(*bytes);
  ASSERT_TRUE(echo.has_value());
  // The launcher's own switches come first and the caller's arguments follow /ARGS. The space and
  // the empty last argument must survive the quoting.
  EXPECT_EQ(echo->args, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS",
                                                  "--uninstall-game", "a b", ""}));

  auto missing = launcher::system_installer_starter()->start(
      {utf8(dir / L"missing-setup.exe"), launcher::nsis_parameters({})});
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
}

TEST(WineInstallerTest, PrivateTempFolderIsNewEachTime) {
  auto first = launcher::make_private_temp_dir();
  auto second = launcher::make_private_temp_dir();
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(*first, *second);
  // Both folders were made before either is removed, so the second call could not just reuse a
  // freed name.
  for (const auto& dir : {*first, *second}) {
    EXPECT_TRUE(win_testing::exists(dir.native()));
    ::RemoveDirectoryW(dir.c_str());
  }
}

TEST(WineInstallerTest, APrivateTempFolderThatCannotBeMadeGivesTheSystemsText) {
  // Wine's drive Z: is the host's root, and no one may make a folder in /proc.
  const std::wstring base = L"Z:\\proc\\";
  ASSERT_FALSE(::CreateDirectoryW((base + L"morvane-probe").c_str(), nullptr));
  const DWORD error = ::GetLastError();
  wchar_t old_tmp[MAX_PATH + 1] = {};
  const bool had_tmp = ::GetEnvironmentVariableW(L"TMP", old_tmp, MAX_PATH + 1) > 0;
  ::SetEnvironmentVariableW(L"TMP", base.c_str());
  auto made = launcher::make_private_temp_dir();
  ::SetEnvironmentVariableW(L"TMP", had_tmp ? old_tmp : nullptr);
  ASSERT_FALSE(made.ok());
  // Cyrillic in the Russian locale the check runs with, in UTF-8.
  EXPECT_EQ(made.error(),
            "failed to create a temporary folder in Z:\\proc\\: " +
                quillet::os_error_message({static_cast<int>(error), std::system_category()}));
}

}  // namespace
