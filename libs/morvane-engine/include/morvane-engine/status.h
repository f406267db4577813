#pragma once
// What the main button offers: the status document of a game server, the
// launch status of the local install, and the launcher's version check.
// Everything here is pure and stateless.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillet-core/formats.h"
#include "quillet-core/json.h"
#include "quillet-core/text.h"

namespace morvane {

// The status document of one game server.
struct Status {
  std::uint32_t schema = 0;
  std::string server_id;
  std::string version;  // empty: the server states no version
  bool online = false;
  std::optional<std::string> container_started_at;
  bool udp_listening = false;
  std::optional<std::string> generated_at;

  bool operator==(const Status&) const = default;

  // Strict: one object (or array of the values in field order), nothing but
  // white space around it.
  static quillet::json::JResult<Status> deserialize(std::string_view bytes);
  // An object with all seven keys in field order; absent texts as null.
  void write_json(quillet::json::Writer& w) const;
  std::string to_json() const;
};

struct LaunchStatus {
  enum class Kind { Install, Resume, Update, Play, ServerDown, ServerUpdating, Running };

  Kind kind = Kind::Install;
  std::string to;                    // Update: the channel's version
  bool warn_status_unknown = false;  // Play
  std::string server_version;        // ServerUpdating: the server's version

  static LaunchStatus install() { return of(Kind::Install); }
  static LaunchStatus resume() { return of(Kind::Resume); }
  static LaunchStatus update(std::string to) {
    auto s = of(Kind::Update);
    s.to = std::move(to);
    return s;
  }
  static LaunchStatus play(bool warn) {
    auto s = of(Kind::Play);
    s.warn_status_unknown = warn;
    return s;
  }
  static LaunchStatus server_down() { return of(Kind::ServerDown); }
  static LaunchStatus server_updating(std::string version) {
    auto s = of(Kind::ServerUpdating);
    s.server_version = std::move(version);
    return s;
  }
  static LaunchStatus running() { return of(Kind::Running); }
  static LaunchStatus of(Kind kind) {
    LaunchStatus s;
    s.kind = kind;
    return s;
  }

  bool operator==(const LaunchStatus&) const = default;

  // {"kind":"update","to":"1.2.0"}: `kind` first, then the payload if any.
  void write_json(quillet::json::Writer& w) const;
  std::string to_json() const;
  // The form used in messages: ServerDown, Update { to: "1.2.0" },
  // Play { warn_status_unknown: true }; `quote` writes a version with its quotes.
  using QuoteFn = std::string (*)(std::string_view);
  std::string to_text(QuoteFn quote = quillet::debug_quoted) const;
};

// "install", "resume", "update", "play", "server_down", "server_updating", "running".
const char* launch_status_kind_name(LaunchStatus::Kind kind);

// The first matching rule decides: running game, missing or unfinished
// install, outdated install, then the server's state when the profile needs one.
LaunchStatus compute_status(const std::optional<quillet::State>& state,
                            const quillet::Channel& channel, const quillet::LaunchProfile& profile,
                            const std::optional<Status>& status, bool game_running);

// True when both texts are semantic versions and `a` sorts before `b`; false
// when either does not parse. Between equal versions, one without build
// metadata sorts first; two different build texts sort byte-wise.
bool version_less(std::string_view a, std::string_view b);
// Whether the text is a semantic version by the same strict rules.
bool is_semver(std::string_view text);

}  // namespace morvane
