// The engine's process layer on real Win32 calls: the game start, the process
// list and the runtime check's registry read.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/sys.h"
#include "win_test_support.h"

namespace {

namespace fs = std::filesystem;
using win_testing::TempDir;
using win_testing::utf8;
using win_testing::wide;

// Starts the echo child at `program` through the platform layer and reads its report.
struct Echo {
  std::string error;  // start_process's text when it failed
  std::optional<win_testing::EchoReport> report;
};

Echo run_echo(const fs::path& program, const std::vector<std::string>& args,
              const fs::path& working_dir) {
  win_testing::CapturedOutput out;
  auto started = morvane::sys::start_process(program, args, working_dir);
  if (!started.ok()) return {started.error(), std::nullopt};
  EXPECT_TRUE(started->wait());
  return {"", win_testing::parse_echo(out.take())};
}

class WineStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_ / L"Игра Online\\bin\\VARGA_FIELD.exe";
    win_testing::copy_program(L"echo-args.exe", program_);
  }

  TempDir dir_;
  std::wstring program_;
};

TEST_F(WineStartTest, ArgumentsArriveUnchanged) {
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"", "", ""},
      {"-windowed", "-connect=10.0.0.5:7777"},
      {"with space", "trailing\\", "trailing space\\", "two\\\\", "\\"},
      {"\"", "\"\"", "\\\"", "a\\\\\"b", "end\\\\\\"},
      {"-name=Игрок Один", "Сервер: \"Европа\"", "日本語", "😀"},
      {"tab\there", "-log=C:\\logs\\", "C:\\My Games\\"},
  };
  const fs::path working = dir_ / L"Игра Online";
  for (const auto& args : lists) {
    const Echo echo = run_echo(program_, args, working);
    ASSERT_TRUE(echo.error.empty()) << echo.error;
    ASSERT_TRUE(echo.report.has_value());
    EXPECT_EQ(echo.report->args, args);
    // Its own current folder in the plain form, the "\\?\" taken off.
    EXPECT_EQ(echo.report->cwd, utf8(working.native().substr(4)));
  }
}

TEST_F(WineStartTest, DriveRootAsWorkingFolder) {
  // "\\?\C:" names the volume device: CreateProcessW refused it with 267.
  const Echo echo = run_echo(program_, {"x"}, morvane::long_path("C:\\"));
  ASSERT_TRUE(echo.error.empty()) << echo.error;
  ASSERT_TRUE(echo.report.has_value());
  EXPECT_EQ(echo.report->cwd, "C:\\");
}

TEST_F(WineStartTest, WorkingFolderBeyondMaxPathGoesByItsShortName) {
  std::wstring deep = dir_ / L"Игра Online";
  for (int i = 0; i < 12; ++i) deep += L"\\a rather long folder name " + std::to_wstring(i);
  win_testing::make_dirs(deep);
  ASSERT_GE(deep.size(), 300u);
  // CreateProcessW refuses a current folder of MAX_PATH or more in either form.
  const Echo echo = run_echo(program_, {}, fs::path(deep));
  ASSERT_TRUE(echo.error.empty()) << echo.error;
  ASSERT_TRUE(echo.report.has_value());
  std::wstring short_form(32768, L'\0');
  short_form.resize(::GetShortPathNameW(deep.c_str(), short_form.data(), 32768));
  EXPECT_EQ(echo.report->cwd, utf8(short_form.substr(4)));
}

TEST_F(WineStartTest, TheChildGetsTheStandardHandlesAndNoOther) {
  // An inheritable handle of the launcher's own, such as a log file opened by a
  // library, must stay out of the game.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  wchar_t number[32];
  swprintf(number, 32, L"%llx",
           static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(event)));
  ::SetEnvironmentVariableW(L"MORVANE_PROBE_HANDLE", number);

  const Echo echo = run_echo(program_, {"a"}, dir_.path());
  // The report itself came through the inherited standard output. (Wine hands a
  // child its parent's standard handles even when they are not passed, so only
  // Windows shows a start that forgets them.)
  ASSERT_TRUE(echo.error.empty()) << echo.error;
  ASSERT_TRUE(echo.report.has_value());
  EXPECT_EQ(echo.report->probe, "closed");

  // The probe can tell: a plain inheriting start passes the handle on.
  win_testing::CapturedOutput out;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetHandleInformation(startup.hStdOutput, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  std::wstring command = L"\"" + program_ + L"\"";
  PROCESS_INFORMATION info{};
  // This start is the test's own control, not the code under test: under load Wine
  // has once refused it while the previous child was still going away, so it is
  // tried again before the test gives up, with the system's error shown.
  DWORD error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::CreateProcessW(program_.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         nullptr, &startup, &info)) {
      error = 0;
      break;
    }
    error = ::GetLastError();
    ::Sleep(500);
  }
  ASSERT_EQ(error, 0u) << "CreateProcessW failed with error " << error;
  ::WaitForSingleObject(info.hProcess, 30000);
  ::CloseHandle(info.hProcess);
  ::CloseHandle(info.hThread);
  auto control = win_testing::parse_echo(out.take());
  ASSERT_TRUE(control.has_value());
  EXPECT_EQ(control->probe, "open");

  ::SetEnvironmentVariableW(L"MORVANE_PROBE_HANDLE", nullptr);
  ::CloseHandle(event);
}

TEST_F(WineStartTest, FailureIsTheSystemsText) {
  auto started = morvane::sys::start_process(fs::path(dir_ / L"missing.exe"), {}, dir_.path());
  ASSERT_FALSE(started.ok());
  EXPECT_FALSE(started.error().empty());
}

// ---- the process list ----

// Game processes started from a folder and from its sibling "…2", held until the end.
class WineGameProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    event_name_ = L"morvane-hold-" + std::to_wstring(::GetCurrentProcessId());
    hold_ = ::CreateEventW(nullptr, TRUE, FALSE, event_name_.c_str());
    ::SetEnvironmentVariableW(L"MORVANE_HOLD_EVENT", event_name_.c_str());
    game_ = dir_ / L"A Long Folder Name\\Game";
    // The children's reports, read once they have ended, stay out of the test's output.
    out_.emplace();
    for (const std::wstring& folder : {game_, game_ + L"2"}) {
      const std::wstring exe = folder + L"\\Binaries\\Win64\\Varga_Field-Win64-Shipping.exe";
      win_testing::copy_program(L"echo-args.exe", exe);
      auto started = morvane::sys::start_process(fs::path(exe), {}, fs::path(folder));
      ASSERT_TRUE(started.ok()) << started.error();
      pids_.push_back(started->pid());
    }
  }
  void TearDown() override {
    ::SetEvent(hold_);
    for (DWORD pid : pids_) EXPECT_TRUE(win_testing::wait_for(pid));
    out_.reset();
    ::SetEnvironmentVariableW(L"MORVANE_HOLD_EVENT", nullptr);
    ::CloseHandle(hold_);
  }

  TempDir dir_;
  std::optional<win_testing::CapturedOutput> out_;
  std::wstring event_name_;
  HANDLE hold_ = nullptr;
  std::wstring game_;
  std::vector<std::uint32_t> pids_;
};

TEST_F(WineGameProcessTest, FindsTheGameOfItsFolderOnly) {
  const std::string plain = utf8(game_.substr(4));
  std::string slashes = plain;
  for (char& c : slashes)
    if (c == '\\') c = '/';
  for (const std::string& folder : {plain, slashes + "/", utf8(game_)}) {
    EXPECT_EQ(morvane::sys::game_processes(folder), std::vector<std::uint32_t>{pids_[0]}) << folder;
  }
  auto image = morvane::sys::process_image_path(pids_[0]);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(*image, plain + "\\Binaries\\Win64\\Varga_Field-Win64-Shipping.exe");

  bool self_listed = false;
  for (const auto& e : morvane::sys::list_processes())
    self_listed |= e.pid == ::GetCurrentProcessId() && e.name == "morvane-windows-tests.exe";
  EXPECT_TRUE(self_listed);
  EXPECT_FALSE(morvane::sys::steam_running());
}

TEST_F(WineGameProcessTest, FolderGivenByAnotherNameOfIt) {
  // Windows reports image paths resolved; the folder may be written through a
  // short name (or a junction, a symbolic link, a SUBST drive: none of which
  // Wine makes).
  std::wstring short_form(32768, L'\0');
  short_form.resize(::GetShortPathNameW(game_.c_str(), short_form.data(), 32768));
  ASSERT_NE(short_form, game_);
  EXPECT_EQ(morvane::sys::game_processes(utf8(short_form)), std::vector<std::uint32_t>{pids_[0]});
}

// ---- the runtime check ----

class WineRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

  static void clear() {
    for (auto key : {morvane::sys::kVcRuntimeKey, morvane::sys::kVcRuntimeKeyWow})
      ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide(key).c_str());
  }
  static void set_dword(std::string_view key, DWORD value) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, wide(key).c_str(), L"Installed", REG_DWORD,
                                &value, sizeof value),
              ERROR_SUCCESS);
  }
};

TEST_F(WineRuntimeTest, RegisteredOnlyByADwordOfOne) {
  EXPECT_FALSE(morvane::sys::vc_runtime_installed());
  set_dword(morvane::sys::kVcRuntimeKey, 0);
  EXPECT_FALSE(morvane::sys::vc_runtime_installed());
  set_dword(morvane::sys::kVcRuntimeKey, 1);
  EXPECT_TRUE(morvane::sys::vc_runtime_installed());
  clear();

  const wchar_t text[] = L"1";
  ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, wide(morvane::sys::kVcRuntimeKey).c_str(),
                              L"Installed", REG_SZ, text, sizeof text),
            ERROR_SUCCESS);
  EXPECT_FALSE(morvane::sys::vc_runtime_installed());

  set_dword(morvane::sys::kVcRuntimeKeyWow, 1);
  EXPECT_TRUE(morvane::sys::vc_runtime_installed());
}

}  // namespace
