#pragma once
// The JSON answers the page receives from the page commands, written compactly with the
// record's field names in declaration order; every key is always present and an absent
// value is null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-engine/error.h"
#include "morvane-engine/status.h"
#include "morvane-launcher/account.h"
#include "morvane-launcher/settings.h"
#include "quillet-core/formats.h"
#include "quillet-core/json.h"

namespace morvane::launcher {

// One launch profile as the page lists it; the arguments stay on this side.
struct ProfileView {
  std::string id;
  std::string title;
  bool needs_server = false;

  bool operator==(const ProfileView&) const = default;
  void write_json(quillet::json::Writer& w) const;
};

std::vector<ProfileView> profile_views(const std::vector<quillet::LaunchProfile>& profiles);

// One member of an open object: the key, then the phase's name or null.
void write_phase_field(quillet::json::Writer& w, std::string_view key,
                       const std::optional<quillet::Phase>& phase);

// Everything the main screen shows: the answer of overview.
struct Overview {
  std::string launcher_version;
  Settings settings;  // as they were when the overview started
  std::string default_dir;
  std::optional<std::string> channel_version;
  std::optional<std::uint64_t> channel_seq;
  std::string notes;
  bool offline = false;  // the channel came from the local cache
  std::vector<ProfileView> profiles;
  std::optional<CmdError> error;  // of the channel fetch
  std::optional<std::string> installed_version;
  std::optional<quillet::Phase> phase;
  std::optional<LaunchStatus> play;
  std::optional<Status> status;
  bool steam_running = false;
  bool vcredist = false;
  bool busy = false;
  bool game_running = false;
  bool launcher_too_old = false;
  std::uint64_t install_size = 0;
  std::optional<AccountView> account;
  std::optional<CmdError> account_error;

  std::string to_json() const;
};

// The answer of check_folder.
struct FolderCheck {
  std::string path;  // as the page sent it
  bool writable = false;
  std::optional<std::uint64_t> free;
  std::uint64_t required = 0;
  bool enough_space = true;
  bool non_ascii = false;
  std::string suggestion;
  bool existing_install = false;
  std::optional<std::string> error;  // the write test's system error text

  std::string to_json() const;
};

// The answer of check_launcher_update when the feed offers a newer launcher.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;

  void write_json(quillet::json::Writer& w) const;
  std::string to_json() const;
};

// The payload of "task-done".
struct TaskDoneEvent {
  std::string kind;  // as the page sent it
  bool ok = false;
  std::optional<CmdError> error;
  std::string summary;  // empty on failure

  std::string to_json() const;
};

// The text form of a launch status used in the launch refusal: ServerDown,
// Update { to: "1.2.0" }, Play { warn_status_unknown: true }. Inside the quotes a quotation
// mark and a backslash get a backslash, tab, carriage return and line feed are \t \r \n,
// and every other control character (C0, DEL, C1) is \u{hex}.
std::string launch_status_text(const LaunchStatus& status);

// ---- folder rules ----

// The size assumed for the game when no manifest can be had.
inline constexpr std::uint64_t kDefaultInstallSize = 3'200'000'000;

// The room an install of `size` bytes asks for: the size and a tenth more, rounded down.
std::uint64_t required_space(std::uint64_t size);
// Unknown free space counts as enough.
bool enough_space(const std::optional<std::uint64_t>& free, std::uint64_t required);
// Whether any byte of the UTF-8 text is 0x80 or above.
bool has_non_ascii(std::string_view text);

}  // namespace morvane::launcher
