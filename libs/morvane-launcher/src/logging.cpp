/*
 * Writes log records to one file per local day and deletes old ones at startup. init_logging
 * installs a single process-wide logger as the log sink and then cleans the folder. Each record is
 * stamped by the given clock, and the date part of that stamp decides which file it goes to. The
 * open file and its date are shared between threads and guarded by a mutex. Logging failures are
 * swallowed, so they never reach the code that logs.
 */
#include "morvane-launcher/logging.h"

#include <atomic>
#include <system_error>

#include <fmt/format.h>

#include "local_time.h"
#include "morvane-engine/fsutil.h"
#include "morvane-launcher/settings.h"

namespace morvane::launcher {

namespace {

constexpr auto kMaxAge = std::chrono::seconds(604800);  // 7 days

bool is_log_name(std::string_view name) {
  constexpr std::string_view prefix = "launcher-", suffix = ".log";
  // The length test keeps prefix and suffix from overlapping. The part between them is not
  // checked, so launcher-old.log counts as a log too.
  return name.size() >= prefix.size() + suffix.size() && name.substr(0, prefix.size()) == prefix &&
         name.substr(name.size() - suffix.size()) == suffix;
}

}  // namespace

std::filesystem::path logs_dir(const std::filesystem::path& data_dir) {
  return data_dir / "logs";
}

std::filesystem::path logs_dir() {
  return logs_dir(app_data_dir());
}

const LogClock& LogClock::system() {
  static const LogClock clock{
      &Clock::system(),
      system_local_time,
  };
  return clock;
}

LocalStamp local_stamp(std::chrono::system_clock::time_point t, const LogClock& clock) {
  using namespace std::chrono;
  // Floor, not truncation toward zero: a time before 1970 keeps its own second.
  const auto secs = floor<seconds>(t);
  // Between 0 and 999, because secs is floored: half a second before 1970 gives second -1 and 500
  // milliseconds.
  const auto millis = duration_cast<milliseconds>(t - secs).count();
  const std::tm tm = clock.local_time(static_cast<std::time_t>(secs.time_since_epoch().count()));
  LocalStamp s;
  // tm counts years from 1900 and months from 0. The result, such as 20240305, becomes part of the
  // file name.
  s.date = fmt::format("{:04}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  s.time = fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return s;
}

std::string log_line(std::string_view time, log::Level level, std::string_view target,
                     std::string_view message) {
  // The level is padded to five characters, so the targets after INFO and ERROR line up.
  return fmt::format("{} {:<5} [{}] {}\n", time, log::level_name(level), target, message);
}

FileLogger::FileLogger(std::filesystem::path dir, LogClock clock)
    : dir_(std::move(dir)), clock_(std::move(clock)) {}

bool FileLogger::enabled(log::Level level) {
  return level == log::Level::Error || level == log::Level::Warn || level == log::Level::Info;
}

void FileLogger::log(log::Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  const LocalStamp stamp = local_stamp(clock_.clock->wall(), clock_);
  const std::string line = log_line(stamp.time, level, target, message);

  std::lock_guard lock(mu_);
  // True for the first record and for the first one with another date, so files change without a
  // timer.
  if (!file_.is_open() || date_ != stamp.date) {
    (void)create_private_dirs(dir_);
    // Opened on the side: if it fails, the current file and date_ stay, the record goes to the old
    // file, and the next record tries again.
    AppendFile next;
    if (!next.open(dir_ / fmt::format("launcher-{}.log", stamp.date))) {
      file_ = std::move(next);
      date_ = stamp.date;
    }
  }
  // With no file open the record is dropped.
  if (file_.is_open()) (void)file_.write(line);
}

std::optional<std::string> FileLogger::open_date() {
  std::lock_guard lock(mu_);
  return date_;
}

void remove_old_logs(const std::filesystem::path& dir, std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  const auto cutoff = now - kMaxAge;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    // Separate from ec: trouble with one entry skips that entry, while trouble with the listing
    // ends the clean-up.
    std::error_code e;
    if (!entry.is_regular_file(e) || e) continue;
    if (!is_log_name(path_utf8(entry.path().filename()))) continue;
    const auto written = entry.last_write_time(e);
    if (e) continue;
    // File times use a clock whose epoch may differ from the system clock's, so they are converted
    // before comparing. A file exactly seven days old is kept.
    if (std::chrono::file_clock::to_sys(written) < cutoff) fs::remove(entry.path(), e);
  }
}

void init_logging() {
  init_logging(logs_dir(), LogClock::system());
}

void init_logging(const std::filesystem::path& dir, const LogClock& clock) {
  // The first call decides folder and clock for the whole process. Later calls keep that logger,
  // but still set the level and clean the folder they name.
  static std::atomic<FileLogger*> installed{nullptr};
  FileLogger* logger = installed.load();
  if (logger == nullptr) {
    // Lives for the whole process: records may arrive until the very end.
    auto* fresh = new FileLogger(dir, clock);
    // If two threads get here together, one installs its logger and the other deletes its own,
    // which no sink has seen yet.
    if (installed.compare_exchange_strong(logger, fresh)) {
      logger = fresh;
      log::set_sink(
          [fresh](log::Level l, std::string_view t, std::string_view m) { fresh->log(l, t, m); });
    } else {
      delete fresh;
    }
  }
  log::set_max_level(log::Level::Info);
  remove_old_logs(dir, clock.clock->wall());
}

}  // namespace morvane::launcher
