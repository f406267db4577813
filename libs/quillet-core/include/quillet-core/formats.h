#pragma once
// The records of the release service and of the install folder: the signed
// channel file, the version manifest and the install state, with their JSON
// forms. Reading is strict (see json.h); only the state file is ever written.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillet-core/json.h"

namespace quillet {

// ---- channel file ----

struct Server {
  std::string id;
  std::string title;
  std::string address;
  std::optional<std::string> status;  // URL of the status document
};

struct LaunchProfile {
  std::string id;
  std::string title;
  std::optional<std::string> needs_server;
  std::vector<std::string> args;
};

struct Channel {
  std::uint32_t schema = 0;
  std::string channel;
  std::uint64_t seq = 0;
  std::string version;
  std::string manifest;
  std::string manifest_sha256;
  std::string published_at;
  std::string min_launcher;
  std::vector<Server> servers;
  std::vector<LaunchProfile> launch_profiles;
  std::string notes;

  // The first server whose id equals `id` byte for byte.
  const Server* server(std::string_view id) const;

  static json::JResult<Channel> deserialize(std::string_view bytes);
};

// ---- version manifest ----

struct BuildInfo {
  std::string source;
  std::string built_at;
  std::string ue;
  std::string config;
  std::string platform;
};

struct Chunking {
  std::string algo;
  std::uint32_t min = 0;
  std::uint32_t avg = 0;
  std::uint32_t max = 0;
  std::string hash;
  std::string compression;
};

struct LaunchInfo {
  std::string exe;
  std::string working_dir;
};

struct ChunkRef {
  std::string h;         // SHA-256 of the uncompressed chunk
  std::uint64_t o = 0;   // offset in its file
  std::uint32_t s = 0;   // uncompressed size
  std::uint32_t cs = 0;  // stored (compressed) size
};

struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool exec = false;
  std::vector<ChunkRef> chunks;
};

struct Manifest {
  std::uint32_t schema = 0;
  std::string product;
  std::string version;
  BuildInfo build;
  Chunking chunking;
  std::string chunk_base;
  std::vector<std::string> mirrors;
  LaunchInfo launch;
  std::vector<std::string> preserve;
  std::uint64_t total_size = 0;
  std::vector<FileEntry> files;

  static json::JResult<Manifest> deserialize(std::string_view bytes);
};

// ---- install state ----

enum class Phase { Ready, Downloading, Committing, Broken };

// "ready", "downloading", "committing", "broken".
const char* phase_name(Phase p);

struct FileState {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // Unix seconds
  std::string sha256;

  bool operator==(const FileState&) const = default;
};

struct State {
  std::uint32_t schema = 1;
  std::string channel;
  std::optional<std::string> installed_version;
  std::uint64_t seen_seq = 0;
  Phase phase = Phase::Ready;
  std::optional<std::string> target_version;
  // Ordered by the byte-wise comparison of the UTF-8 paths.
  std::map<std::string, FileState> files;

  bool operator==(const State&) const = default;

  // The exact text of the state file. Cannot fail.
  std::string to_json() const;
  static json::JResult<State> from_json(std::string_view bytes);
};

}  // namespace quillet
