#pragma once
// Helpers of the Windows test program: temporary folders in the
// extended-length form, text conversions, and starting a child whose standard
// output the test reads.

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace win_testing {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);

// The folder this test program lies in (the children lie beside it).
std::wstring program_dir();

// A fresh folder under the temporary folder, in "\\?\" form; removed with its
// content at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::wstring& path() const { return path_; }
  // `rel` ("\"-separated) under the folder.
  std::wstring operator/(std::wstring_view rel) const;
  // UTF-8 form of path(), as the engine's functions take folders.
  std::string utf8_path() const { return utf8(path_); }

 private:
  std::wstring path_;
};

// Creates the file with `bytes`, and its missing folders.
void write_file(const std::wstring& path, std::string_view bytes);
std::optional<std::string> read_file(const std::wstring& path);
bool exists(const std::wstring& path);
// Makes every folder of `path`, "\\?\" form.
void make_dirs(const std::wstring& path);
// Copies the child program `name` (beside this program) to `to`.
void copy_program(const std::wstring& name, const std::wstring& to);

// A file held open without any sharing until the object ends.
class HeldFile {
 public:
  explicit HeldFile(const std::wstring& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

// While it lives, this process's standard output is the write end of a pipe,
// which a child started meanwhile inherits through the platform layer; take()
// restores the old output and reads everything the children wrote, up to the
// end (when every child has closed its copy).
class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string take();

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  HANDLE previous_ = nullptr;
};

// What the child echo-args reports: its current folder, whether the handle
// named by MORVANE_PROBE_HANDLE was open in it, and its arguments.
struct EchoReport {
  std::string cwd;
  std::string probe;  // "open", "closed" or "none"
  std::vector<std::string> args;
};
std::optional<EchoReport> parse_echo(const std::string& bytes);

// Waits for the process to end, at most 30 seconds; false on a time-out.
bool wait_for(DWORD pid);

}  // namespace win_testing
