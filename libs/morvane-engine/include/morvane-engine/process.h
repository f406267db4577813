#pragma once
// Processes: the started game, and the platform-neutral rules behind the
// process and runtime checks of sys.h. The rules are pure so that both
// platforms' forms are tested everywhere.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::sys {

// One entry of a process snapshot.
struct ProcessEntry {
  std::string name;  // the executable's file name, UTF-8
  std::uint32_t pid = 0;

  bool operator==(const ProcessEntry&) const = default;
};

// A started process, owned by whoever started it. Dropping it neither ends
// nor waits for the process.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(std::uint32_t pid, std::intptr_t native) : pid_(pid), native_(native) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t pid() const { return pid_; }
  // Blocks until the process has ended, whatever its exit code. False when
  // there is nothing to wait for or the wait fails.
  bool wait();

 private:
  void release();

  std::uint32_t pid_ = 0;
  std::intptr_t native_ = 0;  // Windows: the process handle; Linux: 1 until reaped
};

// ---- game processes ----

// Whether the name, fully lower-cased, starts with the game's name.
bool is_game_process_name(std::string_view name);
// "steam.exe" in any ASCII letter case, nothing longer.
bool is_steam_process_name(std::string_view name);

// The ids of the entries whose name is the game's and whose image path lies in
// the folder, in entry order. `image_path` is asked only about entries whose
// name passed; an entry without an image path is left out.
std::vector<std::uint32_t> select_game_processes(
    const std::vector<ProcessEntry>& entries,
    const std::function<std::optional<std::string>(std::uint32_t)>& image_path,
    const std::function<bool(std::string_view)>& in_folder);

// Windows: the prefix an image path must start with to lie in the folder, from
// the folder's extended-length form: "\\?\" removed ("\\?\UNC\" becomes the
// "\\" that process paths on a share start with), fully lower-cased, ending in
// exactly one backslash.
std::string windows_folder_prefix(std::string_view long_path);
bool windows_image_in_folder(std::string_view image_path, std::string_view prefix);

// POSIX: the folder's resolved path with exactly one trailing slash, so that a
// sibling whose name merely starts with the folder's name never matches.
std::string posix_folder_prefix(std::string_view resolved);

// ---- the Visual C++ runtime ----

inline constexpr std::string_view kVcRuntimeKey =
    "SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64";
inline constexpr std::string_view kVcRuntimeKeyWow =
    "SOFTWARE\\WOW6432Node\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64";
inline constexpr std::string_view kVcRuntimeValue = "Installed";

// Reads a 32-bit value of a key under HKEY_LOCAL_MACHINE; none when the key or
// value is missing or the value is not a DWORD.
using DwordSource =
    std::function<std::optional<std::uint32_t>(std::string_view key, std::string_view value)>;

// Registered when either key holds "Installed" = 1.
bool vc_runtime_installed(const DwordSource& source);

// ---- Windows command lines ----

// `arg` in double quotes, as the standard argv parsing gets it back unchanged:
// backslashes doubled before a quotation mark and at the end, each quotation
// mark escaped. The game's start and the update installer's parameters share it.
std::string windows_quoted(std::string_view arg);
// One argument of a command line: as it is when it needs no quotes, else
// windows_quoted.
std::string windows_quote_arg(std::string_view arg);
// The program (always quoted; it cannot hold a quotation mark) and then each
// argument, separated by blanks.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// ---- UTF-16 ----

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view s);
// Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);

}  // namespace morvane::sys
