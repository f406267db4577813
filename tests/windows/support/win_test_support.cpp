/*
 * Gives the Windows tests real folders, files, pipes and processes through direct Win32 calls.
 * Tests build their paths from a TempDir, whose extended-length prefix stays on them, and
 * write_file and copy_program make missing folders through make_dirs first. Setup that cannot go
 * on, such as a folder or pipe that is not created, aborts the program, while read_file and
 * parse_echo answer with an empty optional. CapturedOutput changes the standard output handle of
 * the whole process until take() puts it back.
 */
#include "win_test_support.h"

#include <atomic>
#include <cstdio>

namespace win_testing {

std::wstring wide(std::string_view s) {
  // The conversion call fails on a length of 0, so empty text is answered first.
  if (s.empty()) return {};
  // This call only measures. The length is passed explicitly, so n counts no terminator: "é" is 2
  // bytes and gives n = 1.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string utf8(std::wstring_view s) {
  if (s.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::wstring program_dir() {
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // n leaves out the terminator; the cut at the last backslash then turns C:\t\tests.exe into
  // C:\t.
  buf.resize(n);
  return buf.substr(0, buf.find_last_of(L'\\'));
}

namespace {

// Works depth first, because RemoveDirectoryW takes only an empty folder. Errors are ignored, so a
// path that does not exist is simply left alone.
void remove_all(const std::wstring& path) {
  WIN32_FIND_DATAW d{};
  HANDLE h = ::FindFirstFileW((path + L"\\*").c_str(), &d);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = d.cFileName;
      // Following these two entries would recurse without end or climb into the parent folder.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      // Files get normal attributes before deletion, since DeleteFileW refuses read-only ones.
      if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_all(child);
      } else {
        ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(h, &d));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace

TempDir::TempDir() {
  // The process id keeps parallel runs apart, the counter keeps objects within one run apart.
  static std::atomic<int> counter{0};
  wchar_t tmp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, tmp);
  std::wstring base(tmp, n);
  // Windows does not tidy paths in the extended-length form, so a doubled backslash would not be
  // collapsed.
  if (!base.empty() && base.back() == L'\\') base.pop_back();
  path_ = L"\\\\?\\" + base + L"\\morvane-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
          std::to_wstring(counter++);
  // An earlier process with the same id may have left this folder behind.
  remove_all(path_);
  if (!::CreateDirectoryW(path_.c_str(), nullptr)) std::abort();
}

TempDir::~TempDir() {
  remove_all(path_);
}

std::wstring TempDir::operator/(std::wstring_view rel) const {
  return path_ + L"\\" + std::wstring(rel);
}

void make_dirs(const std::wstring& path) {
  // Starts behind the 4-character prefix. For \\?\C:\a\b it tries \\?\C: and \\?\C:\a here and the
  // full path last; failures for a drive or an existing folder are ignored.
  for (std::size_t i = 4; (i = path.find(L'\\', i + 1)) != std::wstring::npos;)
    ::CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
  ::CreateDirectoryW(path.c_str(), nullptr);
}

void write_file(const std::wstring& path, std::string_view bytes) {
  make_dirs(path.substr(0, path.find_last_of(L'\\')));
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::abort();
  DWORD wrote = 0;
  ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  ::CloseHandle(h);
}

std::optional<std::string> read_file(const std::wstring& path) {
  // Sharing everything lets a test read a file that another process still holds open for writing.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  ::CloseHandle(h);
  return out;
}

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void copy_program(const std::wstring& name, const std::wstring& to) {
  make_dirs(to.substr(0, to.find_last_of(L'\\')));
  const std::wstring from = L"\\\\?\\" + program_dir() + L"\\" + name;
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) std::abort();
}

// OPEN_EXISTING creates nothing, so a missing file leaves ok() false.
HeldFile::HeldFile(const std::wstring& path)
    : h_(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr)) {}

HeldFile::~HeldFile() {
  if (ok()) ::CloseHandle(h_);
}

CapturedOutput::CapturedOutput() {
  if (!::CreatePipe(&read_, &write_, nullptr, 0)) std::abort();
  std::fflush(stdout);
  previous_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, write_);
}

CapturedOutput::~CapturedOutput() {
  if (write_ != nullptr) (void)take();
  ::CloseHandle(read_);
}

std::string CapturedOutput::take() {
  // This process's own write end must be closed before reading, or ReadFile would never see the
  // end of the pipe and would block. A null write_ marks that as done.
  if (write_ != nullptr) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, previous_);
    ::CloseHandle(write_);
    write_ = nullptr;
  }
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(read_, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}

// Each field ends in a NUL: "C:\x", "none" and "a b" give the folder, the probe and one argument.
std::optional<EchoReport> parse_echo(const std::string& bytes) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
    fields.push_back(bytes.substr(start, end - start));
  // Bytes behind the last NUL mean the report was cut short.
  if (start != bytes.size() || fields.size() < 2) return std::nullopt;
  EchoReport r;
  r.cwd = fields[0];
  r.probe = fields[1];
  r.args.assign(fields.begin() + 2, fields.end());
  return r;
}

bool wait_for(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return true;  // already gone
  const bool ended = ::WaitForSingleObject(h, 30000) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

}  // namespace win_testing
