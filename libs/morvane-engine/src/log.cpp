/*
 * Drops messages above the current level and hands the rest to the installed sink, or to stderr
 * when there is none. The mutex guards the sink; the level is an atomic of its own, so a message
 * that is filtered out never waits for that mutex.
 */
#include "morvane-engine/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace morvane::log {

namespace {
std::mutex g_mutex;
Sink g_sink;
std::atomic<int> g_max_level{static_cast<int>(Level::Info)};
}  // namespace

const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

Sink set_sink(Sink sink) {
  std::lock_guard lock(g_mutex);
  std::swap(g_sink, sink);
  return sink;
}

void set_max_level(Level level) {
  g_max_level.store(static_cast<int>(level));
}

bool enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  Sink sink;
  {
    // Copied under the lock but called outside it, so a sink that itself logs or calls set_sink
    // does not deadlock.
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) {
    sink(level, target, message);
    return;
  }
  std::string line = fmt::format("{:<5} [{}] {}\n", level_name(level), target, message);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace morvane::log
