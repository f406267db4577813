// Processes on Windows: Toolhelp snapshots, limited-query opens, the
// registry, CreateProcessW.

#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>

#include <cwchar>
#include <string>
#include <utility>

#include "morvane-engine/sys.h"

namespace morvane::sys {

namespace {

std::string utf8_of(const wchar_t* s, std::size_t n) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

std::string utf8_of(const std::wstring& s) {
  return utf8_of(s.data(), s.size());
}

std::wstring wide_of(std::string_view s) {
  std::u16string u = utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

std::string error_text(DWORD error) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) return "os error " + std::to_string(error);
  std::string text = utf8_of(buf, n);
  ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

std::optional<std::uint32_t> registry_dword(std::string_view key, std::string_view value) {
  const std::wstring k = wide_of(key), v = wide_of(value);
  DWORD data = 0;
  DWORD size = sizeof(data);
  // The type restriction makes a value of any other type a failed read.
  LSTATUS rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, k.c_str(), v.c_str(), RRF_RT_REG_DWORD, nullptr,
                              &data, &size);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return static_cast<std::uint32_t>(data);
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL ok = ::Process32FirstW(snap, &entry); ok; ok = ::Process32NextW(snap, &entry)) {
    std::size_t n = ::wcsnlen(entry.szExeFile, MAX_PATH);
    out.push_back({utf8_of(entry.szExeFile, n), static_cast<std::uint32_t>(entry.th32ProcessID)});
  }
  ::CloseHandle(snap);
  return out;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return std::nullopt;
  constexpr DWORD kUnits = 32768;
  std::wstring buf(kUnits, L'\0');
  DWORD size = kUnits;
  BOOL ok = ::QueryFullProcessImageNameW(h, 0, buf.data(), &size);
  ::CloseHandle(h);
  if (!ok || size > kUnits) return std::nullopt;
  return utf8_of(buf.data(), size);
}

std::vector<std::uint32_t> game_processes(std::string_view install_dir) {
  const std::string prefix = windows_folder_prefix(utf8_of(long_path(install_dir).native()));
  return select_game_processes(list_processes(), process_image_path, [&](std::string_view path) {
    return windows_image_in_folder(path, prefix);
  });
}

bool steam_running() {
  for (const auto& e : list_processes())
    if (is_steam_process_name(e.name)) return true;
  return false;
}

bool vc_runtime_installed() {
  return vc_runtime_installed(registry_dword);
}

quillet::Result<ChildProcess, std::string> start_process(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         const std::filesystem::path& working_dir) {
  const std::wstring app = program.native();
  std::wstring command = wide_of(windows_command_line(utf8_of(app), args));
  const std::wstring cwd = working_dir.native();
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // No inherited handles, no creation flags: the game stands on its own.
  if (!::CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.c_str(), &startup, &info))
    return quillet::fail(error_text(::GetLastError()));
  ::CloseHandle(info.hThread);
  return ChildProcess(static_cast<std::uint32_t>(info.dwProcessId),
                      reinterpret_cast<std::intptr_t>(info.hProcess));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), native_(std::exchange(other.native_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, 0);
    native_ = std::exchange(other.native_, 0);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() {
  if (native_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  pid_ = 0;
  native_ = 0;
}

bool ChildProcess::wait() {
  if (native_ == 0) return false;
  return ::WaitForSingleObject(reinterpret_cast<HANDLE>(native_), INFINITE) == WAIT_OBJECT_0;
}

}  // namespace morvane::sys
