#pragma once
// The daily log files: one file per local date, "launcher-YYYYMMDD.log" in the
// data folder's "logs", holding every record of level Info and above from any
// target of the process (the engine's included) as
// "HH:MM:SS.mmm LEVEL [target] message".
//
// Threading: records arrive from any thread. The clock is read and the line
// formatted before the logger's one lock is taken; the date check, a file
// switch and the write of the line happen under it, so lines never interleave.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "morvane-engine/clock.h"
#include "morvane-engine/log.h"
#include "morvane-launcher/private_files.h"

namespace morvane::launcher {

std::filesystem::path logs_dir(const std::filesystem::path& data_dir);
std::filesystem::path logs_dir();

// The launcher's own log target.
inline constexpr std::string_view kLogTarget = "morvane_launcher_lib";

// Wall-clock time (the clock's `wall`) and its local calendar form, injected so tests
// can cross midnight and go back in time.
struct LogClock {
  const Clock* clock;
  // The local broken-down time of `t` (the machine's time zone).
  std::function<std::tm(std::time_t t)> local_time;

  static const LogClock& system();
};

// The date text ("%Y%m%d") and the time text ("%H:%M:%S.mmm", milliseconds cut,
// not rounded) of one clock reading.
struct LocalStamp {
  std::string date;
  std::string time;
};
LocalStamp local_stamp(std::chrono::system_clock::time_point t, const LogClock& clock);

// "HH:MM:SS.mmm LEVEL [target] message\n", the level padded to 5 characters.
std::string log_line(std::string_view time, log::Level level, std::string_view target,
                     std::string_view message);

class FileLogger {
 public:
  FileLogger(std::filesystem::path dir, LogClock clock);
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // Error, Warn and Info, whatever the target.
  static bool enabled(log::Level level);
  // Writes one line into the file of the record's local date, switching files
  // when the date differs from the open one (later or earlier). Never fails:
  // a file that cannot be opened keeps the previous one, or drops the record.
  void log(log::Level level, std::string_view target, std::string_view message);
  // Nothing to do: every line goes straight to the file.
  void flush() {}

  // The date of the open file; none before the first line.
  std::optional<std::string> open_date();

 private:
  std::filesystem::path dir_;
  LogClock clock_;
  std::mutex mu_;
  std::optional<std::string> date_;
  AppendFile file_;
};

// Deletes the log files ("launcher-" ... ".log", regular files only, names
// compared case-sensitively) in `dir` last written strictly before `now` minus
// 7 days. A folder that cannot be listed, and every failure, are ignored.
void remove_old_logs(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);

// Installs the process-wide FileLogger on logs_dir() when none is installed yet,
// sets the maximum level to Info, then removes old log files. Never fails.
void init_logging();
// The same with a given folder and clock; the first installation of the
// process stays.
void init_logging(const std::filesystem::path& dir, const LogClock& clock);

}  // namespace morvane::launcher
