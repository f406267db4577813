#pragma once
// The player's settings: the record, its two JSON forms, the settings file and
// the launcher's data folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quillet-core/json.h"

namespace morvane::launcher {

struct Settings {
  std::uint32_t schema = 1;
  std::optional<std::string> install_dir;
  std::vector<std::string> install_dirs;
  std::string channel = "test";
  std::uint64_t speed_limit_kbps = 0;  // KiB per second, 0 = no limit
  std::string language = "ru";
  std::string profile = "vps";
  std::optional<std::string> base_url;  // none: the built-in base URL

  bool operator==(const Settings&) const = default;
};

// ---- JSON forms ----

// Reads one settings value (an object, or the array of the fields in order) from
// `r`: exact keys, unknown keys skipped, duplicates refused, integers within
// their width, null only for install_dir and base_url. Missing fields keep their
// defaults. The reader's message names what was wrong.
quillet::json::Status read_settings(quillet::json::Reader& r, Settings& out);
// A whole settings document: one value, white space around it and nothing else.
quillet::json::JResult<Settings> parse_settings(std::string_view text);

// The members in declaration order; base_url left out when none.
void write_settings_json(quillet::json::Writer& w, const Settings& s);
// No white space between tokens, as the page receives it.
std::string settings_compact(const Settings& s);
// The file form: two-space indents, no line break after the last brace.
std::string settings_file_text(const Settings& s);

// ---- the environment and the data folder ----

// Looks up one environment variable: none when it is not set, or when its value
// is not valid Unicode.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
const EnvLookup& process_env();

// The launcher's data folder ("MorvaneLauncher" under the user's local data).
// Nothing here creates it.
std::filesystem::path app_data_dir(const EnvLookup& env);
std::filesystem::path app_data_dir();
std::filesystem::path settings_path(const EnvLookup& env);
std::filesystem::path settings_path();
// The game folder offered on first run; not created.
std::filesystem::path default_game_dir(const EnvLookup& env);
std::filesystem::path default_game_dir();

// ---- the settings file ----

// The file read by the rules above, or the defaults when it is missing,
// unreadable or invalid; then MORVANE_BASE_URL and MORVANE_CHANNEL override
// base_url and channel (an empty value included). Never fails, logs nothing.
Settings load_settings(const EnvLookup& env);
Settings load_settings();

// Writes the file form to "settings.tmp" beside the settings file and renames it
// into place, creating the data folder first. The error of the first step that
// failed.
std::error_code write_settings(const Settings& s, const std::filesystem::path& file);
std::error_code write_settings(const Settings& s);

}  // namespace morvane::launcher
