#pragma once
// A logging facade with levels and targets. The engine writes its records
// here; the application installs a sink (its daily log file). Without a sink
// records go to standard error. Sinks may be called from any thread.

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace morvane::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
const char* level_name(Level level);

using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

// Replaces the sink; returns the previous one. An empty sink restores the default.
Sink set_sink(Sink sink);

// Records above this level are dropped before formatting. The default is Info.
void set_max_level(Level level);
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Error))
    write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}

// Log targets of the engine's modules.
inline constexpr std::string_view kInstall = "morvane_engine::install";
inline constexpr std::string_view kFsutil = "morvane_engine::fsutil";
inline constexpr std::string_view kLaunch = "morvane_engine::launch";
inline constexpr std::string_view kNet = "morvane_engine::net";

}  // namespace morvane::log
