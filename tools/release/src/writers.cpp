/*
 * Serialises a channel and a manifest into JSON text. Both functions drive a Writer in strict
 * sequence, a key before its value and each begin matched by its end, so the order of the calls is
 * the order of the members in the output. Small helpers write the repeated shapes, and the
 * finished text is taken from the Writer only after the outermost object is closed.
 */
#include "morvane-release/writers.h"

#include "quillet-core/json.h"

namespace morvane::release {

using quillet::json::Writer;

namespace {

// Writes the array alone, so the caller must have written the key just before. An empty list still
// produces an array, which keeps the member present.
void string_list(Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

void text_member(Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string(value);
}

void u64_member(Writer& w, std::string_view key, std::uint64_t value) {
  w.key(key);
  w.u64(value);
}

}  // namespace

std::string channel_json(const quillet::Channel& c) {
  Writer w("  ");
  w.begin_object();
  u64_member(w, "schema", c.schema);
  text_member(w, "channel", c.channel);
  u64_member(w, "seq", c.seq);
  text_member(w, "version", c.version);
  text_member(w, "manifest", c.manifest);
  text_member(w, "manifest_sha256", c.manifest_sha256);
  text_member(w, "published_at", c.published_at);
  text_member(w, "min_launcher", c.min_launcher);
  w.key("servers");
  w.begin_array();
  for (const auto& s : c.servers) {
    w.begin_object();
    text_member(w, "id", s.id);
    text_member(w, "title", s.title);
    text_member(w, "address", s.address);
    // An unset status leaves the member out altogether instead of writing an empty string.
    if (s.status) text_member(w, "status", *s.status);
    w.end_object();
  }
  w.end_array();
  w.key("launch_profiles");
  w.begin_array();
  for (const auto& p : c.launch_profiles) {
    w.begin_object();
    text_member(w, "id", p.id);
    text_member(w, "title", p.title);
    // Left out when unset, like a server's status, while args below is written even if empty.
    if (p.needs_server) text_member(w, "needs_server", *p.needs_server);
    w.key("args");
    string_list(w, p.args);
    w.end_object();
  }
  w.end_array();
  text_member(w, "notes", c.notes);
  w.end_object();
  std::string out = w.take();
  // The newline belongs to the returned string, so a digest or signature made over that string
  // covers it too.
  out.push_back('\n');
  return out;
}

std::string manifest_json(const quillet::Manifest& m) {
  Writer w("  ");
  w.begin_object();
  u64_member(w, "schema", m.schema);
  text_member(w, "product", m.product);
  text_member(w, "version", m.version);
  w.key("build");
  w.begin_object();
  text_member(w, "source", m.build.source);
  text_member(w, "built_at", m.build.built_at);
  text_member(w, "ue", m.build.ue);
  text_member(w, "config", m.build.config);
  text_member(w, "platform", m.build.platform);
  w.end_object();
  w.key("chunking");
  w.begin_object();
  text_member(w, "algo", m.chunking.algo);
  u64_member(w, "min", m.chunking.min);
  u64_member(w, "avg", m.chunking.avg);
  u64_member(w, "max", m.chunking.max);
  text_member(w, "hash", m.chunking.hash);
  text_member(w, "compression", m.chunking.compression);
  w.end_object();
  text_member(w, "chunk_base", m.chunk_base);
  w.key("mirrors");
  string_list(w, m.mirrors);
  w.key("launch");
  w.begin_object();
  text_member(w, "exe", m.launch.exe);
  text_member(w, "working_dir", m.launch.working_dir);
  w.end_object();
  w.key("preserve");
  string_list(w, m.preserve);
  u64_member(w, "total_size", m.total_size);
  w.key("files");
  w.begin_array();
  for (const auto& f : m.files) {
    w.begin_object();
    text_member(w, "path", f.path);
    u64_member(w, "size", f.size);
    text_member(w, "sha256", f.sha256);
    // Booleans have no helper here, so the key and the value are written as two calls that must
    // stay together.
    w.key("exec");
    w.boolean(f.exec);
    w.key("chunks");
    w.begin_array();
    // Chunks keep the order they have in the file entry; nothing here sorts them or drops repeats.
    for (const auto& c : f.chunks) {
      w.begin_object();
      text_member(w, "h", c.h);
      u64_member(w, "o", c.o);
      u64_member(w, "s", c.s);
      u64_member(w, "cs", c.cs);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  std::string out = w.take();
  // As in channel_json, the final newline is part of the document's bytes.
  out.push_back('\n');
  return out;
}

}  // namespace morvane::release
