// The daily log files: the line form, one file per local date whichever way the
// clock moves, and the clean-up of old files at start.

#include <gtest/gtest.h>
#include <sys/stat.h>


#include "fake_clock.h"
#include "morvane-launcher/logging.h"
#include "temp_dir.h"

namespace morvane::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing_support::TempDir;

// A clock a test sets by hand, in milliseconds since 1970; "local" time is UTC so the
// texts are fixed.
struct HandClock {
  testing_support::FakeClock fake;
  void set(std::int64_t ms) { fake.set_wall(system_clock::time_point(milliseconds(ms))); }
  // The clock keeps a pointer to fake, so the HandClock must outlive a logger that uses it.
  // gmtime_r makes the texts independent of the machine's time zone.
  LogClock clock() const {
    return {&fake, [](std::time_t t) {
              std::tm tm{};
              ::gmtime_r(&t, &tm);
              return tm;
            }};
  }
};

constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t k2024_03_09 = 1709942400000;  // 2024-03-09 00:00:00 UTC

TEST(LogLine, TimeLevelTargetMessage) {
  HandClock hc;
  struct Row {
    std::int64_t ms;
    log::Level level;
    const char* message;
    const char* date;
    const char* line;
  };
  // 3723456 ms is 1 h, 2 min, 3 s and 456 ms. Before 1970 the split must round down: -500 ms is
  // second -1 plus 500 ms, so 23:59:59.500 of the day before. A newline in the message goes out
  // unchanged.
  const Row rows[] = {
      {k2024_03_09 + 3723456, log::Level::Info, "m", "20240309", "01:02:03.456 INFO  [t] m\n"},
      {k2024_03_09 - 1, log::Level::Warn, "w", "20240308", "23:59:59.999 WARN  [t] w\n"},
      {k2024_03_09 + 999, log::Level::Error, "e", "20240309", "00:00:00.999 ERROR [t] e\n"},
      {-500, log::Level::Info, "before 1970", "19691231", "23:59:59.500 INFO  [t] before 1970\n"},
      {0, log::Level::Info, "a\nb", "19700101", "00:00:00.000 INFO  [t] a\nb\n"},
  };
  for (const auto& row : rows) {
    hc.set(row.ms);
    auto stamp = local_stamp(hc.fake.wall(), hc.clock());
    EXPECT_EQ(stamp.date, row.date);
    EXPECT_EQ(log_line(stamp.time, row.level, "t", row.message), row.line);
  }
  // The fraction is cut, never rounded up into the next second.
  hc.set(0);
  auto t = system_clock::time_point(microseconds(999999));
  EXPECT_EQ(local_stamp(t, hc.clock()).time, "00:00:00.999");
}

TEST(FileLogger, OneFilePerDateWhicheverWayTheClockMoves) {
  TempDir dir;
  HandClock hc;
  auto logs = dir / "logs";
  // An earlier run's text must survive: the logger appends to an existing file.
  dir.write("logs/launcher-20240308.log", "earlier run\n");
  FileLogger logger(logs, hc.clock());
  // The file is opened by the first record, not by the constructor.
  EXPECT_FALSE(logger.open_date());

  hc.set(k2024_03_09 - 1);
  logger.log(log::Level::Info, "a", "before midnight");
  hc.set(k2024_03_09);
  logger.log(log::Level::Warn, "a", "after midnight");
  EXPECT_EQ(logger.open_date(), "20240309");
  hc.set(k2024_03_09 - 2);  // the clock went back
  logger.log(log::Level::Error, "b", "back again");
  // Debug and Trace records are dropped without switching files: the clock stands on 10 March, yet
  // the 8 March file stays open and no new one appears.
  hc.set(k2024_03_09 + kDay);
  logger.log(log::Level::Debug, "a", "never written");
  logger.log(log::Level::Trace, "a", "never written");
  EXPECT_EQ(logger.open_date(), "20240308");

  EXPECT_EQ(TempDir::read(logs / "launcher-20240308.log"),
            "earlier run\n"
            "23:59:59.999 INFO  [a] before midnight\n"
            "23:59:59.998 ERROR [b] back again\n");
  EXPECT_EQ(TempDir::read(logs / "launcher-20240309.log"),
            "00:00:00.000 WARN  [a] after midnight\n");
  EXPECT_FALSE(fs::exists(logs / "launcher-20240310.log"));
}

TEST(FileLogger, ADayWhoseFileCannotBeOpenedKeepsThePreviousFile) {
  TempDir dir;
  HandClock hc;
  auto logs = dir / "logs";
  FileLogger logger(logs, hc.clock());
  hc.set(k2024_03_09);
  logger.log(log::Level::Info, "t", "one");
  fs::create_directories(logs / "launcher-20240310.log");  // in the way
  hc.set(k2024_03_09 + kDay);
  logger.log(log::Level::Info, "t", "two");
  // The record of 10 March lands in the 9 March file rather than being lost, and open_date names
  // the file in use, not the current day.
  EXPECT_EQ(logger.open_date(), "20240309");
  fs::remove(logs / "launcher-20240310.log");
  logger.log(log::Level::Info, "t", "three");  // the switch is tried again
  EXPECT_EQ(TempDir::read(logs / "launcher-20240309.log"),
            "00:00:00.000 INFO  [t] one\n00:00:00.000 INFO  [t] two\n");
  EXPECT_EQ(TempDir::read(logs / "launcher-20240310.log"), "00:00:00.000 INFO  [t] three\n");

  struct stat st {};
  ASSERT_EQ(::stat((logs / "launcher-20240310.log").c_str(), &st), 0);
  // 0077 picks the group and other bits: mode 0600 gives 0, while 0644 would give 044.
  EXPECT_EQ(st.st_mode & 0077, 0u);  // the player's own
}

TEST(FileLogger, NoFolderAtAllDropsTheRecord) {
  TempDir dir;
  HandClock hc;
  // A plain file where a parent folder is needed, so the log folder cannot be created; logging
  // must then give up quietly.
  dir.write("file", "x");
  FileLogger logger(dir / "file" / "logs", hc.clock());
  logger.log(log::Level::Info, "t", "dropped");
  EXPECT_FALSE(logger.open_date());
}

TEST(RemoveOldLogs, DeletesLauncherLogsOlderThanSevenDaysOnly) {
  TempDir dir;
  const auto now = system_clock::now();
  struct Row {
    const char* name;
    system_clock::duration age;
    bool dir;
    bool stays;
  };
  // Age comes from the last write time, not the date in the name, and the limit is strict: 604800
  // s is 7 × 86400, so that age stays and one millisecond more goes. The name needs the exact
  // lower-case prefix and .log ending; what stands between need not be a date, and folders stay.
  const Row rows[] = {
      {"launcher-20240301.log", hours(24 * 8), false, false},
      {"launcher-20240302.log", seconds(604800), false, true},  // exactly 7 days: stays
      {"launcher-20240303.log", seconds(604800) - milliseconds(1), false, true},
      {"launcher-20240304.log", seconds(604800) + milliseconds(1), false, false},
      {"launcher-not-a-date.log", hours(24 * 30), false, false},
      {"launcher-.log", hours(24 * 30), false, false},
      {"Launcher-20240301.log", hours(24 * 30), false, true},
      {"launcher-20240301.LOG", hours(24 * 30), false, true},
      {"launcher-20240301.log.1", hours(24 * 30), false, true},
      {"launcher-20240301.txt", hours(24 * 30), false, true},
      {"old-launcher-20240301.log", hours(24 * 30), false, true},
      {"launcher-folder.log", hours(24 * 30), true, true},
      {"launcher-today.log", seconds(0), false, true},
  };
  for (const auto& row : rows) {
    auto p = dir / row.name;
    if (row.dir)
      fs::create_directories(p);
    else
      dir.write(row.name, "x");
    // Done after the writing, which would set the time to the present. from_sys converts because
    // file times use another clock; the ages hang on the same now that remove_old_logs gets, which
    // keeps the millisecond rows exact.
    fs::last_write_time(p, file_clock::from_sys(now - row.age));
  }
  remove_old_logs(dir.path(), now);
  for (const auto& row : rows) EXPECT_EQ(fs::exists(dir / row.name), row.stays) << row.name;

  remove_old_logs(dir / "missing", now);  // nothing to list: nothing happens
}

}  // namespace
}  // namespace morvane::launcher
