// Processes on Windows: Toolhelp snapshots, limited-query opens, the
// registry, CreateProcessW.

#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>

#include <fmt/format.h>

#include <cwchar>
#include <string>
#include <utility>

#include "morvane-engine/sys.h"
#include "win_handle.h"
#include "win_rules.h"

namespace morvane::sys {

namespace {

using detail::call_path;
using detail::Handle;

// wchar_t is 16 bits wide on Windows, so the text can be viewed as UTF-16 without a copy. The
// length is passed in, so no terminator is needed.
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

// The system allocates the message, so `buf` receives a pointer and has to be freed with
// LocalFree. IGNORE_INSERTS is needed because no arguments are supplied for placeholders such as
// %1. System messages usually end in a line break, which is trimmed so the text fits inside a
// larger message.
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

// A failed snapshot gives an empty list, which game_processes and steam_running then report as
// nothing running.
std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL ok = ::Process32FirstW(snap, &entry); ok; ok = ::Process32NextW(snap, &entry)) {
    std::size_t n = ::wcsnlen(entry.szExeFile, MAX_PATH);
    out.push_back({utf8_of(entry.szExeFile, n), static_cast<std::uint32_t>(entry.th32ProcessID)});
  }
  ::CloseHandle(snap);
  return out;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
  // The limited right is enough to ask for the image path and is granted for more processes than
  // full query access.
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return std::nullopt;
  constexpr DWORD kUnits = 32768;
  std::wstring buf(kUnits, L'\0');
  // Goes in as the buffer's capacity and comes back as the path's length without the terminator.
  DWORD size = kUnits;
  BOOL ok = ::QueryFullProcessImageNameW(h, 0, buf.data(), &size);
  ::CloseHandle(h);
  if (!ok || size > kUnits) return std::nullopt;
  return utf8_of(buf.data(), size);
}

namespace {

// The folder with every junction, symbolic link, SUBST drive and short name
// resolved, as Windows reports the image paths of processes started in it.
std::optional<std::string> final_path(const std::filesystem::path& dir) {
  // No access rights are requested because only the name is queried, and full sharing avoids
  // blocking other users of the folder. CreateFileW opens a directory only with
  // FILE_FLAG_BACKUP_SEMANTICS.
  Handle h(::CreateFileW(call_path(dir).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::nullopt;
  constexpr DWORD kUnits = 32768;
  std::wstring buf(kUnits, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(h.get(), buf.data(), kUnits,
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // Zero is a failure. A result of kUnits or more is the size that would have been needed, so the
  // buffer holds no usable path.
  if (n == 0 || n >= kUnits) return std::nullopt;
  return utf8_of(buf.data(), n);
}

}  // namespace

// The folder is compared both as configured and as final_path resolves it, since a process path
// may not be spelled like the configured one. When the folder cannot be opened, the second form is
// passed as empty.
std::vector<std::uint32_t> game_processes(std::string_view install_dir) {
  const std::filesystem::path folder = long_path(install_dir);
  const std::vector<std::string> prefixes =
      windows_folder_prefixes(utf8_of(folder.native()), final_path(folder));
  return select_game_processes(list_processes(), process_image_path, [&](std::string_view path) {
    for (const auto& prefix : prefixes)
      if (windows_image_in_folder(path, prefix)) return true;
    return false;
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

namespace {

// The first call returns the size with the terminator, the second the length without it: 20, then
// 19 on success. A second result that is not smaller means the name outgrew the buffer between the
// calls.
std::optional<std::wstring> short_form(const std::wstring& path) {
  const DWORD n = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring out(n, L'\0');
  const DWORD got = ::GetShortPathNameW(path.c_str(), out.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  out.resize(got);
  return out;
}

// The launcher's standard handles, duplicated as inheritable for one start so
// that the game gets these three and nothing else the launcher holds.
class StandardHandles {
 public:
  StandardHandles() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      HANDLE h = ::GetStdHandle(which[i]);
      // A process without a console may have no standard handles; that slot then stays null.
      if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
      HANDLE self = ::GetCurrentProcess();
      // The duplicate is inheritable while the launcher's own handle keeps its setting. `dup_`
      // keeps the position of each stream, and `list_` holds only the handles that exist, which
      // are the ones to pass on and to close.
      if (::DuplicateHandle(self, h, self, &dup_[i], 0, TRUE, DUPLICATE_SAME_ACCESS))
        list_.push_back(dup_[i]);
      else
        dup_[i] = nullptr;
    }
  }
  // A copy would close the same handles twice.
  StandardHandles(const StandardHandles&) = delete;
  StandardHandles& operator=(const StandardHandles&) = delete;
  ~StandardHandles() {
    for (HANDLE h : list_) ::CloseHandle(h);
  }

  HANDLE input() const { return dup_[0]; }
  HANDLE output() const { return dup_[1]; }
  HANDLE error() const { return dup_[2]; }
  std::vector<HANDLE>& list() { return list_; }

 private:
  HANDLE dup_[3] = {nullptr, nullptr, nullptr};
  std::vector<HANDLE> list_;
};

// The attribute list that limits inheritance to the handles given.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE>& handles) {
    // The first call is expected to fail; it only reports how many bytes a list with one attribute
    // needs.
    SIZE_T size = 0;
    (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buf_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = ::GetLastError();
      return;
    }
    // Set before the update, so the destructor still releases the initialized list if the update
    // fails.
    list_ = list;
    // The attribute keeps a pointer to the handle array, not a copy, so the vector must stay alive
    // and unchanged until the process has been created.
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr))
      error_ = ::GetLastError();
  }
  // `list_` points into `buf_`, so a copied object would refer to the other object's buffer.
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  // The list, or none when it could not be made (error() says why).
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return error_ == 0 ? list_ : nullptr; }
  DWORD error() const { return error_; }

 private:
  std::vector<char> buf_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

}  // namespace

quillet::Result<ChildProcess, std::string> start_process(const std::filesystem::path& program,
                                                         const std::vector<std::string>& args,
                                                         const std::filesystem::path& working_dir) {
  const std::wstring app = program.native();
  // Kept in a writable string because CreateProcessW may modify the command line in place.
  std::wstring command = wide_of(windows_command_line(utf8_of(app), args));
  const std::wstring dir = call_path(working_dir);
  // The short name is offered as a fallback for a working folder whose full path is too long; with
  // neither usable, the start is refused before any handle is duplicated.
  const std::optional<std::wstring> cwd = windows_process_dir<wchar_t>(dir, short_form(dir));
  if (!cwd)
    return quillet::fail(
        fmt::format("путь рабочей папки игры длиннее {} знаков, а короткого имени у неё нет: {}",
                    kWinMaxPath - 1, utf8_of(windows_plain_path<wchar_t>(dir))));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  DWORD flags = 0;
  BOOL inherit = FALSE;
  // Declared before `list` so that it is destroyed after it: the attribute list goes first, then
  // the handles it refers to.
  StandardHandles handles;
  std::optional<HandleList> list;
  // Without any standard handle the game starts with inheritance off, as the attribute does not
  // accept an empty list.
  if (!handles.list().empty()) {
    list.emplace(handles.list());
    if (list->get() == nullptr) return quillet::fail(error_text(list->error()));
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.input();
    startup.StartupInfo.hStdOutput = handles.output();
    startup.StartupInfo.hStdError = handles.error();
    startup.lpAttributeList = list->get();
    // Tells CreateProcessW that the startup structure is the extended one; without this flag the
    // attribute list would be ignored.
    flags = EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  }
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, inherit, flags, nullptr,
                        cwd->c_str(), &startup.StartupInfo, &info))
    return quillet::fail(error_text(::GetLastError()));
  ::CloseHandle(info.hThread);
  // The process handle passes to ChildProcess, which closes it in release().
  return ChildProcess(static_cast<std::uint32_t>(info.dwProcessId),
                      reinterpret_cast<std::intptr_t>(info.hProcess));
}

// Closing the handle does not end the process. The zeroed fields make a second call harmless and a
// later wait() return false.
void ChildProcess::release() {
  if (native_ != 0) ::CloseHandle(reinterpret_cast<HANDLE>(native_));
  pid_ = 0;
  native_ = 0;
}

// Blocks with no time limit. The handle stays open afterwards, so waiting again on a finished
// process returns true at once.
bool ChildProcess::wait() {
  if (native_ == 0) return false;
  return ::WaitForSingleObject(reinterpret_cast<HANDLE>(native_), INFINITE) == WAIT_OBJECT_0;
}

}  // namespace morvane::sys
