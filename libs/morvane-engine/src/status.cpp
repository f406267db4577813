/*
 * Reads a server's status from JSON, writes it back, and works out what can be offered for a
 * profile: install, resume, update, play, or word that the server or the game is in the way.
 * Parsing follows one field table whose order the reader's switch depends on, and the writer uses
 * the same names. compute_status weighs the local state, the channel, the profile and a status
 * that may be absent, and gives a LaunchStatus that can be written as JSON or as text.
 */
#include "morvane-engine/status.h"

#include <array>

#include "quillet-core/text.h"

namespace morvane {

using quillet::json::FieldSpec;
using quillet::json::Reader;
using quillet::json::RecordSpec;
using quillet::json::Writer;
using JStatus = quillet::json::Status;

namespace {

// The position of an entry is the number deserialize switches on, so "online" in fourth place is
// case 3. Moving or inserting an entry means renumbering the cases there; the last one falls to
// the default branch.
constexpr std::array<FieldSpec, 7> kStatusFields{{
    {"schema", true},
    {"server_id", true},
    {"version", false},
    {"online", true},
    {"container_started_at", false},
    {"udp_listening", false},
    {"generated_at", false},
}};
constexpr RecordSpec kStatusSpec{"struct Status", kStatusFields};

JStatus read_text(Reader& r, std::string& out) {
  out.assign(QTRY(r.string_view()));
  return {};
}

// A JSON null clears the value, while an empty string is kept as a present value, so the two stay
// apart.
JStatus read_optional_text(Reader& r, std::optional<std::string>& out) {
  if (QTRY(r.maybe_null())) {
    out.reset();
    return {};
  }
  out.emplace(QTRY(r.string_view()));
  return {};
}

void write_optional_text(Writer& w, const std::optional<std::string>& v) {
  if (v)
    w.string(*v);
  else
    w.null();
}

}  // namespace

quillet::json::JResult<Status> Status::deserialize(std::string_view bytes) {
  Status s;
  QTRY_VOID(quillet::json::read_document(bytes, [&](Reader& r) {
    return quillet::json::read_record(r, kStatusSpec, [&](std::size_t i, Reader& rr) -> JStatus {
      switch (i) {
        case 0:
          s.schema = QTRY(rr.u32());
          return {};
        case 1:
          return read_text(rr, s.server_id);
        case 2:
          return read_text(rr, s.version);
        case 3:
          s.online = QTRY(rr.boolean());
          return {};
        case 4:
          return read_optional_text(rr, s.container_started_at);
        case 5:
          s.udp_listening = QTRY(rr.boolean());
          return {};
        default:
          return read_optional_text(rr, s.generated_at);
      }
    });
  }));
  return s;
}

// Absent optionals are written as null rather than left out, so the object has the same seven keys
// whatever the values are.
void Status::write_json(Writer& w) const {
  w.begin_object();
  w.key("schema");
  w.u64(schema);
  w.key("server_id");
  w.string(server_id);
  w.key("version");
  w.string(version);
  w.key("online");
  w.boolean(online);
  w.key("container_started_at");
  write_optional_text(w, container_started_at);
  w.key("udp_listening");
  w.boolean(udp_listening);
  w.key("generated_at");
  write_optional_text(w, generated_at);
  w.end_object();
}

std::string Status::to_json() const {
  Writer w;
  write_json(w);
  return w.take();
}

// The switch has no default, so a compiler that checks enum switches can point out a new kind that
// lacks a name.
const char* launch_status_kind_name(LaunchStatus::Kind kind) {
  switch (kind) {
    case LaunchStatus::Kind::Install:
      return "install";
    case LaunchStatus::Kind::Resume:
      return "resume";
    case LaunchStatus::Kind::Update:
      return "update";
    case LaunchStatus::Kind::Play:
      return "play";
    case LaunchStatus::Kind::ServerDown:
      return "server_down";
    case LaunchStatus::Kind::ServerUpdating:
      return "server_updating";
    case LaunchStatus::Kind::Running:
      return "running";
  }
  return "";
}

// A payload key goes out just with the kind that carries it: an update has "kind" and "to", while
// install, resume, server_down and running have "kind" alone.
void LaunchStatus::write_json(Writer& w) const {
  w.begin_object();
  w.key("kind");
  w.string(launch_status_kind_name(kind));
  switch (kind) {
    case Kind::Update:
      w.key("to");
      w.string(to);
      break;
    case Kind::Play:
      w.key("warn_status_unknown");
      w.boolean(warn_status_unknown);
      break;
    case Kind::ServerUpdating:
      w.key("server_version");
      w.string(server_version);
      break;
    default:
      break;
  }
  w.end_object();
}

std::string LaunchStatus::to_json() const {
  Writer w;
  write_json(w);
  return w.take();
}

std::string LaunchStatus::to_text(QuoteFn quote) const {
  switch (kind) {
    case Kind::Install:
      return "Install";
    case Kind::Resume:
      return "Resume";
    case Kind::Update:
      return "Update { to: " + quote(to) + " }";
    case Kind::Play:
      return warn_status_unknown ? "Play { warn_status_unknown: true }"
                                 : "Play { warn_status_unknown: false }";
    case Kind::ServerDown:
      return "ServerDown";
    case Kind::ServerUpdating:
      return "ServerUpdating { server_version: " + quote(server_version) + " }";
    case Kind::Running:
      return "Running";
  }
  return {};
}

// The first test that holds decides, so their order is the policy. With 1.4 installed and 1.5 in
// the channel the answer is an update to 1.5 even if the server is down.
LaunchStatus compute_status(const std::optional<quillet::State>& state,
                            const quillet::Channel& channel, const quillet::LaunchProfile& profile,
                            const std::optional<Status>& status, bool game_running) {
  if (game_running) return LaunchStatus::running();
  if (!state) return LaunchStatus::install();
  if (state->phase != quillet::Phase::Ready) return LaunchStatus::resume();
  if (!state->installed_version) return LaunchStatus::install();
  const std::string& installed = *state->installed_version;
  if (installed != channel.version) return LaunchStatus::update(channel.version);
  // A profile without a server ignores whatever status was fetched.
  if (!profile.needs_server) return LaunchStatus::play(false);
  // Not knowing the server's state does not block play; it sets the warning flag instead.
  if (!status) return LaunchStatus::play(true);
  if (!status->online || !status->udp_listening) return LaunchStatus::server_down();
  if (status->version.empty()) return LaunchStatus::play(true);
  // The installed version equals the channel's here, so the server is the odd one out: 1.5
  // installed against a server on 1.4 gives server_updating with 1.4.
  if (status->version != installed) return LaunchStatus::server_updating(status->version);
  return LaunchStatus::play(false);
}

}  // namespace morvane
