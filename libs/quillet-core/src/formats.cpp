/*
 * Turns the JSON text of channels, manifests and install state into structs, and writes the state
 * back as JSON. A record has a field table and a reader: json::read_record passes a field's
 * position in the table to the reader's lambda, which reads the value straight into the struct and
 * calls other readers for nested records and lists. read_whole runs a top-level reader over a
 * complete document, and an error from any level comes back as its result. The readers look at
 * shape and type; accept_channel and validate_manifest judge the values of channels and manifests.
 */
#include "quillet-core/formats.h"

#include <array>

namespace quillet {

using json::FieldSpec;
using json::Kind;
using json::Reader;
using json::RecordSpec;
using json::Status;

namespace {

Status read_text(Reader& r, std::string& out) {
  auto v = QTRY(r.string_view());
  out.assign(v);
  return {};
}

// A null clears the field and counts as the whole value, so nothing more is read; anything else
// must be a string.
Status read_optional_text(Reader& r, std::optional<std::string>& out) {
  if (QTRY(r.maybe_null())) {
    out.reset();
    return {};
  }
  auto v = QTRY(r.string_view());
  out.emplace(v);
  return {};
}

// The width of the field picks the reader call: a 4-byte field goes through u32, other sizes
// through u64. Changing a field's type in the struct therefore also changes the range it is read
// with.
template <class T>
Status read_u(Reader& r, T& out) {
  if constexpr (sizeof(T) == 4)
    out = QTRY(r.u32());
  else
    out = QTRY(r.u64());
  return {};
}

// ---- channel ----

constexpr std::array<FieldSpec, 4> kServerFields{{
    {"id", true},
    {"title", true},
    {"address", true},
    {"status", false},
}};
constexpr RecordSpec kServerSpec{"struct Server", kServerFields};

// Case numbers are positions in kServerFields, so reordering the table means renumbering the
// cases. The last field is handled by default; a field added after it would land there too until
// it has a case of its own. The other record readers with a switch follow the same scheme.
Status read_server(Reader& r, Server& s) {
  return json::read_record(r, kServerSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        return read_text(rr, s.id);
      case 1:
        return read_text(rr, s.title);
      case 2:
        return read_text(rr, s.address);
      default:
        return read_optional_text(rr, s.status);
    }
  });
}

constexpr std::array<FieldSpec, 4> kProfileFields{{
    {"id", true},
    {"title", true},
    {"needs_server", false},
    {"args", false},
}};
constexpr RecordSpec kProfileSpec{"struct LaunchProfile", kProfileFields};

// needs_server is taken as plain text, since the list of servers may come later in the document;
// accept_channel looks it up once the whole channel is read.
Status read_profile(Reader& r, LaunchProfile& p) {
  return json::read_record(r, kProfileSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        return read_text(rr, p.id);
      case 1:
        return read_text(rr, p.title);
      case 2:
        return read_optional_text(rr, p.needs_server);
      default:
        return json::read_string_list(rr, p.args);
    }
  });
}

constexpr std::array<FieldSpec, 11> kChannelFields{{
    {"schema", true},
    {"channel", true},
    {"seq", true},
    {"version", true},
    {"manifest", true},
    {"manifest_sha256", true},
    {"published_at", true},
    {"min_launcher", true},
    {"servers", false},
    {"launch_profiles", false},
    {"notes", false},
}};
constexpr RecordSpec kChannelSpec{"struct Channel", kChannelFields};

Status read_channel(Reader& r, Channel& c) {
  return json::read_record(r, kChannelSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        return read_u(rr, c.schema);
      case 1:
        return read_text(rr, c.channel);
      case 2:
        return read_u(rr, c.seq);
      case 3:
        return read_text(rr, c.version);
      case 4:
        return read_text(rr, c.manifest);
      case 5:
        return read_text(rr, c.manifest_sha256);
      case 6:
        return read_text(rr, c.published_at);
      case 7:
        return read_text(rr, c.min_launcher);
      case 8:
        c.servers.clear();
        return json::read_list(rr, [&](Reader& e) -> Status {
          // The element is added first and filled in place. If reading it fails, a half-read
          // server stays in c, and read_whole then drops the whole object.
          c.servers.emplace_back();
          return read_server(e, c.servers.back());
        });
      case 9:
        c.launch_profiles.clear();
        return json::read_list(rr, [&](Reader& e) -> Status {
          c.launch_profiles.emplace_back();
          return read_profile(e, c.launch_profiles.back());
        });
      default:
        return read_text(rr, c.notes);
    }
  });
}

// ---- manifest ----

constexpr std::array<FieldSpec, 5> kBuildFields{{
    {"source", false},
    {"built_at", false},
    {"ue", false},
    {"config", false},
    {"platform", false},
}};
constexpr RecordSpec kBuildSpec{"struct BuildInfo", kBuildFields};

Status read_build(Reader& r, BuildInfo& b) {
  return json::read_record(r, kBuildSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        return read_text(rr, b.source);
      case 1:
        return read_text(rr, b.built_at);
      case 2:
        return read_text(rr, b.ue);
      case 3:
        return read_text(rr, b.config);
      default:
        return read_text(rr, b.platform);
    }
  });
}

constexpr std::array<FieldSpec, 6> kChunkingFields{{
    {"algo", true},
    {"min", true},
    {"avg", true},
    {"max", true},
    {"hash", true},
    {"compression", true},
}};
constexpr RecordSpec kChunkingSpec{"struct Chunking", kChunkingFields};

Status read_chunking(Reader& r, Chunking& c) {
  return json::read_record(r, kChunkingSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        return read_text(rr, c.algo);
      case 1:
        return read_u(rr, c.min);
      case 2:
        return read_u(rr, c.avg);
      case 3:
        return read_u(rr, c.max);
      case 4:
        return read_text(rr, c.hash);
      default:
        return read_text(rr, c.compression);
    }
  });
}

constexpr std::array<FieldSpec, 2> kLaunchFields{{
    {"exe", true},
    {"working_dir", false},
}};
constexpr RecordSpec kLaunchSpec{"struct LaunchInfo", kLaunchFields};

Status read_launch(Reader& r, LaunchInfo& l) {
  return json::read_record(r, kLaunchSpec, [&](std::size_t i, Reader& rr) -> Status {
    return i == 0 ? read_text(rr, l.exe) : read_text(rr, l.working_dir);
  });
}

constexpr std::array<FieldSpec, 4> kChunkFields{{
    {"h", true},
    {"o", true},
    {"s", true},
    {"cs", true},
}};
constexpr RecordSpec kChunkSpec{"struct ChunkRef", kChunkFields};

// check_file sets the rules for these members: h is 64 hex digits, o equals the sum of s over the
// earlier chunks, and cs is the stored size.
Status read_chunk(Reader& r, ChunkRef& c) {
  return json::read_record(r, kChunkSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        return read_text(rr, c.h);
      case 1:
        return read_u(rr, c.o);
      case 2:
        return read_u(rr, c.s);
      default:
        return read_u(rr, c.cs);
    }
  });
}

constexpr std::array<FieldSpec, 5> kFileFields{{
    {"path", true},
    {"size", true},
    {"sha256", true},
    {"exec", false},
    {"chunks", true},
}};
constexpr RecordSpec kFileSpec{"struct FileEntry", kFileFields};

Status read_file(Reader& r, FileEntry& f) {
  return json::read_record(r, kFileSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        return read_text(rr, f.path);
      case 1:
        return read_u(rr, f.size);
      case 2:
        return read_text(rr, f.sha256);
      case 3:
        // QTRY returns from the lambda, not from read_file. That early return is an Err and the
        // normal one is {}, so the lambda has to name Status as its result type.
        f.exec = QTRY(rr.boolean());
        return {};
      default:
        f.chunks.clear();
        return json::read_list(rr, [&](Reader& e) -> Status {
          f.chunks.emplace_back();
          return read_chunk(e, f.chunks.back());
        });
    }
  });
}

constexpr std::array<FieldSpec, 11> kManifestFields{{
    {"schema", true},
    {"product", true},
    {"version", true},
    {"build", true},
    {"chunking", true},
    {"chunk_base", true},
    {"mirrors", false},
    {"launch", true},
    {"preserve", false},
    {"total_size", true},
    {"files", true},
}};
constexpr RecordSpec kManifestSpec{"struct Manifest", kManifestFields};

Status read_manifest(Reader& r, Manifest& m) {
  return json::read_record(r, kManifestSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        return read_u(rr, m.schema);
      case 1:
        return read_text(rr, m.product);
      case 2:
        return read_text(rr, m.version);
      case 3:
        return read_build(rr, m.build);
      case 4:
        return read_chunking(rr, m.chunking);
      case 5:
        return read_text(rr, m.chunk_base);
      case 6:
        return json::read_string_list(rr, m.mirrors);
      case 7:
        return read_launch(rr, m.launch);
      case 8:
        return json::read_string_list(rr, m.preserve);
      case 9:
        return read_u(rr, m.total_size);
      default:
        m.files.clear();
        // Entries keep the order of the text. A Plan refers to them by index, so that order must
        // not change while a plan is in use.
        return json::read_list(rr, [&](Reader& e) -> Status {
          m.files.emplace_back();
          return read_file(e, m.files.back());
        });
    }
  });
}

// ---- state ----

constexpr std::array<std::string_view, 4> kPhaseNames{"ready", "downloading", "committing",
                                                      "broken"};

// The position in kPhaseNames is cast to Phase, so the table must follow the order of the enum's
// values: downloading, at index 1, becomes the Phase with value 1. The match is exact, case
// included, and an unknown name leaves out as it was.
Status phase_from_name(Reader& r, std::string_view name, Phase& out) {
  for (std::size_t i = 0; i < kPhaseNames.size(); ++i) {
    if (kPhaseNames[i] == name) {
      out = static_cast<Phase>(i);
      return {};
    }
  }
  // The names are spelled out again in this text, so a new phase has to be added here as well as
  // to kPhaseNames.
  return quillet::fail(
      r.error("unknown variant " + std::string("`") + std::string(name) +
              "`, expected one of `ready`, `downloading`, `committing`, `broken`"));
}

// Takes a phase as a plain string, the form to_json writes, or as an object with a single member
// named after the phase. An empty object names no phase and is refused.
Status read_phase(Reader& r, Phase& out) {
  auto kind = QTRY(r.peek());
  if (kind == Kind::String) {
    auto name = QTRY(r.string_view());
    return phase_from_name(r, name, out);
  }
  if (kind == Kind::Object) {
    // The form {"ready": null}.
    QTRY_VOID(r.begin_object());
    std::string_view key;
    if (!QTRY(r.next_member(key))) return quillet::fail(r.invalid_type("variant identifier"));
    std::string name(key);
    QTRY_VOID(phase_from_name(r, name, out));
    QTRY_VOID(r.null());
    std::string_view extra;
    // Asks for a second member to make sure there is none: {"ready": null, "broken": null} fails
    // here. No separate call closes the object; next_member returning false ends it.
    if (QTRY(r.next_member(extra)))
      return quillet::fail(r.error("invalid type: map, expected variant identifier"));
    return {};
  }
  return quillet::fail(r.invalid_type("variant identifier"));
}

constexpr std::array<FieldSpec, 3> kFileStateFields{{
    {"size", true},
    {"mtime", true},
    {"sha256", true},
}};
constexpr RecordSpec kFileStateSpec{"struct FileState", kFileStateFields};

Status read_file_state(Reader& r, FileState& f) {
  return json::read_record(r, kFileStateSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        return read_u(rr, f.size);
      case 1:
        f.mtime = QTRY(rr.i64());
        return {};
      default:
        return read_text(rr, f.sha256);
    }
  });
}

constexpr std::array<FieldSpec, 7> kStateFields{{
    {"schema", true},
    {"channel", true},
    {"installed_version", false},
    {"seen_seq", false},
    {"phase", false},
    {"target_version", false},
    {"files", false},
}};
constexpr RecordSpec kStateSpec{"struct State", kStateFields};

Status read_files_map(Reader& r, std::map<std::string, FileState>& files) {
  auto kind = QTRY(r.peek());
  if (kind != Kind::Object) return quillet::fail(r.invalid_type("a map"));
  QTRY_VOID(r.begin_object());
  files.clear();
  std::string_view key;
  for (;;) {
    if (!QTRY(r.next_member(key))) return {};
    // Copied before read_file_state moves the reader on, because the path is still needed once the
    // value has been read.
    std::string path(key);
    FileState fs;
    QTRY_VOID(read_file_state(r, fs));
    files.insert_or_assign(std::move(path), std::move(fs));  // a repeated path keeps the last
  }
}

Status read_state(Reader& r, State& s) {
  return json::read_record(r, kStateSpec, [&](std::size_t i, Reader& rr) -> Status {
    switch (i) {
      case 0:
        return read_u(rr, s.schema);
      case 1:
        return read_text(rr, s.channel);
      case 2:
        return read_optional_text(rr, s.installed_version);
      case 3:
        return read_u(rr, s.seen_seq);
      case 4:
        return read_phase(rr, s.phase);
      case 5:
        return read_optional_text(rr, s.target_version);
      default:
        return read_files_map(rr, s.files);
    }
  });
}

// Starts from a default T, so a field that is not read keeps the struct's default. On failure the
// partly filled object is dropped and just the error goes back.
template <class T, class F>
json::JResult<T> read_whole(std::string_view bytes, F&& read) {
  T out;
  auto st = json::read_document(bytes, [&](Reader& r) { return read(r, out); });
  if (!st) return quillet::fail(std::move(st).error());
  return out;
}

}  // namespace

// Linear search; the first match wins if two servers share an id, and null means there is none.
// The pointer leads into servers, so it must not be used after that vector changes or is
// destroyed.
const Server* Channel::server(std::string_view id) const {
  for (const auto& s : servers)
    if (s.id == id) return &s;
  return nullptr;
}

// Signature, schema number and channel name are not looked at here; accept_channel checks them
// around this call.
json::JResult<Channel> Channel::deserialize(std::string_view bytes) {
  return read_whole<Channel>(bytes, read_channel);
}

json::JResult<Manifest> Manifest::deserialize(std::string_view bytes) {
  return read_whole<Manifest>(bytes, read_manifest);
}

// data() is enough for a C string because the table holds views of whole string literals, which
// end in a null character. The index is not checked, so p must be one of the four named phases.
const char* phase_name(Phase p) {
  return kPhaseNames[static_cast<std::size_t>(p)].data();
}

json::JResult<State> State::from_json(std::string_view bytes) {
  return read_whole<State>(bytes, read_state);
}

// The key names must match kStateFields and kFileStateFields for from_json to read the text back.
// An empty optional is written as null, which read_optional_text turns into an empty one again,
// and files is written as an object even when it has no entries.
std::string State::to_json() const {
  json::Writer w(" ");
  auto opt = [&](const std::optional<std::string>& v) {
    if (v)
      w.string(*v);
    else
      w.null();
  };
  w.begin_object();
  w.key("schema");
  w.u64(schema);
  w.key("channel");
  w.string(channel);
  w.key("installed_version");
  opt(installed_version);
  w.key("seen_seq");
  w.u64(seen_seq);
  w.key("phase");
  w.string(phase_name(phase));
  w.key("target_version");
  opt(target_version);
  w.key("files");
  w.begin_object();
  // std::map iterates in ascending key order, so the paths come out sorted, whatever order they
  // were added in.
  for (const auto& [path, fs] : files) {
    w.key(path);
    w.begin_object();
    w.key("size");
    w.u64(fs.size);
    w.key("mtime");
    w.i64(fs.mtime);
    w.key("sha256");
    w.string(fs.sha256);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  std::string out = w.take();
  out.push_back('\n');
  return out;
}

}  // namespace quillet
