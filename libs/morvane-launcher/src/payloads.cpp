/*
 * Turns launcher state into JSON text and holds the small checks on disk space and paths that go
 * with it. The to_json() methods own a Writer and return its text, while write_json() and the
 * field helpers append to a Writer the caller owns, so their output can sit inside a larger
 * document. The optionals handled here become null when absent, so their keys do not disappear.
 */
#include "morvane-launcher/payloads.h"

#include <fmt/format.h>

#include "quillet-core/text.h"

namespace morvane::launcher {

using quillet::json::Writer;

namespace {

// An absent value becomes null; an empty string stays an empty string.
void write_optional_text(Writer& w, const std::optional<std::string>& v) {
  if (v)
    w.string(*v);
  else
    w.null();
}

// A version in double quotes, escaped as the launch refusal shows it.
std::string quoted_version(std::string_view text) {
  std::string out = "\"";
  // Walks code points, not bytes, so a multi-byte character passes through whole. Each continue
  // moves on to the next character and skips the general escape below the switch.
  for (char32_t c : quillet::utf8_to_u32(text)) {
    switch (c) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else
      out += quillet::u32_to_utf8(std::u32string_view(&c, 1));
  }
  out += '"';
  return out;
}

}  // namespace

void ProfileView::write_json(Writer& w) const {
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("title");
  w.string(title);
  w.key("needs_server");
  w.boolean(needs_server);
  w.end_object();
}

std::vector<ProfileView> profile_views(const std::vector<quillet::LaunchProfile>& profiles) {
  std::vector<ProfileView> out;
  out.reserve(profiles.size());
  // Only the presence of needs_server is kept; the value inside it does not reach the view.
  for (const auto& p : profiles) out.push_back({p.id, p.title, p.needs_server.has_value()});
  return out;
}

void write_phase_field(Writer& w, std::string_view key,
                       const std::optional<quillet::Phase>& phase) {
  w.key(key);
  if (phase)
    w.string(quillet::phase_name(*phase));
  else
    w.null();
}

// A key must be followed by exactly one value, so the optionals below need their null branch once
// the key is out.
std::string Overview::to_json() const {
  Writer w;
  w.begin_object();
  w.key("launcher_version");
  w.string(launcher_version);
  w.key("settings");
  write_settings_json(w, settings);
  w.key("default_dir");
  w.string(default_dir);
  w.key("channel_version");
  write_optional_text(w, channel_version);
  w.key("channel_seq");
  if (channel_seq)
    w.u64(*channel_seq);
  else
    w.null();
  w.key("notes");
  w.string(notes);
  w.key("offline");
  w.boolean(offline);
  w.key("profiles");
  w.begin_array();
  for (const auto& p : profiles) p.write_json(w);
  w.end_array();
  write_error_field(w, "error", error);
  w.key("installed_version");
  write_optional_text(w, installed_version);
  write_phase_field(w, "phase", phase);
  w.key("play");
  if (play)
    play->write_json(w);
  else
    w.null();
  w.key("status");
  if (status)
    status->write_json(w);
  else
    w.null();
  w.key("steam_running");
  w.boolean(steam_running);
  w.key("vcredist");
  w.boolean(vcredist);
  w.key("busy");
  w.boolean(busy);
  w.key("game_running");
  w.boolean(game_running);
  w.key("launcher_too_old");
  w.boolean(launcher_too_old);
  w.key("install_size");
  w.u64(install_size);
  w.key("account");
  if (account)
    write_account_view(w, *account);
  else
    w.null();
  write_error_field(w, "account_error", account_error);
  w.end_object();
  return w.take();
}

std::string FolderCheck::to_json() const {
  Writer w;
  w.begin_object();
  w.key("path");
  w.string(path);
  w.key("writable");
  w.boolean(writable);
  // Null stands for an unknown figure, which the function enough_space() counts as enough.
  w.key("free");
  if (free)
    w.u64(*free);
  else
    w.null();
  w.key("required");
  w.u64(required);
  w.key("enough_space");
  w.boolean(enough_space);
  w.key("non_ascii");
  w.boolean(non_ascii);
  w.key("suggestion");
  w.string(suggestion);
  w.key("existing_install");
  w.boolean(existing_install);
  w.key("error");
  write_optional_text(w, error);
  w.end_object();
  return w.take();
}

// Kept apart from to_json() so that an update can also be nested in another document.
void UpdateInfo::write_json(Writer& w) const {
  w.begin_object();
  w.key("version");
  w.string(version);
  w.key("notes");
  write_optional_text(w, notes);
  w.end_object();
}

std::string UpdateInfo::to_json() const {
  Writer w;
  write_json(w);
  return w.take();
}

std::string TaskDoneEvent::to_json() const {
  Writer w;
  w.begin_object();
  w.key("kind");
  w.string(kind);
  w.key("ok");
  w.boolean(ok);
  write_error_field(w, "error", error);
  w.key("summary");
  w.string(summary);
  w.end_object();
  return w.take();
}

// Passes the quoting rule in as a function and leaves the wording to LaunchStatus.
std::string launch_status_text(const LaunchStatus& status) {
  return status.to_text(quoted_version);
}

// Adds a tenth, rounded down, as headroom: a size of 1005 needs 1105. A sum that would overflow
// stops at UINT64_MAX.
std::uint64_t required_space(std::uint64_t size) {
  const std::uint64_t tenth = size / 10;
  // A manifest that claims nearly 2^64 bytes must not wrap round to "enough room".
  return size > UINT64_MAX - tenth ? UINT64_MAX : size + tenth;
}

// Unknown free space passes, so a failed query does not block anything here. An exact fit passes
// too: with 1105 required, 1105 free is enough and 1104 is not.
bool enough_space(const std::optional<std::uint64_t>& free, std::uint64_t required) {
  return !(free && *free < required);
}

// In UTF-8 each byte of a non-ASCII character is 0x80 or above, so a byte test is enough. The loop
// variable must be unsigned: where char is signed, such bytes would be negative and never match.
bool has_non_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

}  // namespace morvane::launcher
