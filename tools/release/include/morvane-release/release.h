#pragma once
// Turns a folder of game files into a release of the content service: the
// chunk store, a signed manifest and a signed channel file, laid out under an
// output folder the way the engine fetches them. Several versions can be
// built into one output folder; they share the chunks they have in common.
//
// Switches under `faults` build releases that the engine must refuse, for
// tests of its checks. A normal release passes every acceptance check.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-release/chunker.h"
#include "morvane-release/signing.h"
#include "quillet-core/formats.h"
#include "quillet-core/result.h"

namespace morvane::release {

// Which signed documents a fault applies to.
enum class Docs { none, channel, manifest, both };

struct Faults {
  // The channel names a manifest digest that the manifest does not have.
  bool wrong_manifest_digest = false;
  // Signatures made by another key under the right key id.
  Docs bad_signature = Docs::none;
  // Signatures made by the right key but naming `unknown_key_id`.
  Docs unknown_key = Docs::none;
  std::string unknown_key_id = "unknown";
  // The document gains a line feed after it was signed (the channel's digest
  // is of the changed manifest, so only the signature is wrong).
  Docs changed_after_signing = Docs::none;
  // The first chunk of this file (a manifest path) is stored as a frame of
  // other content of the same size; `h`, `s` are still those of the real
  // chunk. The stored file is shared: the damage reaches every version of the
  // output folder that uses the chunk.
  std::string damage_chunk_of;
  // The first chunk of this file is stored as a frame one byte shorter than
  // its `s`. Shared like the damaged chunk.
  std::string short_chunk_of;
  // Extra manifest entries with these raw paths (size 0, no chunks), after
  // the real files.
  std::vector<std::string> hostile_paths;
};

struct ReleaseOptions {
  std::filesystem::path input;   // the game files
  std::filesystem::path output;  // the content service's root folder

  std::string channel = "test";
  std::uint64_t seq = 1;
  std::string version;
  // Where the manifest goes, relative to the output; "manifests/<version>.json" when empty.
  std::string manifest_path;
  std::string published_at;  // the current UTC time when empty
  std::string min_launcher = "0.1.0";
  std::vector<quillet::Server> servers;
  std::vector<quillet::LaunchProfile> launch_profiles;
  std::string notes;

  std::string product = "morvane";
  quillet::BuildInfo build;
  std::string chunk_base;
  // Relative path of the executable; the first file with an execute bit
  // (else the first file) when empty.
  std::string exe;
  std::string working_dir;
  std::vector<std::string> preserve;
  // `exec` comes from the file mode's execute bits, and is also set for
  // every path listed in `exec_paths`.
  bool exec_from_mode = true;
  std::vector<std::string> exec_paths;

  ChunkParams chunking;
  int zstd_level = 3;
  unsigned threads = 0;  // 0: one per processor

  KeyPair key = test_key();

  Faults faults;
};

struct ReleaseInfo {
  std::string channel_file;          // relative to the output: "channels/<channel>.json"
  std::string manifest_file;         // relative to the output, as the channel names it
  std::string manifest_sha256;       // of the manifest file as written
  std::string key_line;              // "key_id:BASE64" of the signing key
  quillet::Channel channel;          // as written
  quillet::Manifest manifest;        // as written
  std::uint64_t chunks = 0;          // distinct chunks of this version
  std::uint64_t chunks_written = 0;  // of them, not yet in the store before
  std::uint64_t stored_bytes = 0;    // sum of `cs` over the distinct chunks
  std::string damaged_chunk;         // hash of the chunk the damage fault hit
  std::string short_chunk;           // hash of the chunk the size fault hit
};

quillet::Result<ReleaseInfo, std::string> build_release(const ReleaseOptions& opts);

// "chunks/" + the first two hex digits + "/" + the hash.
std::string chunk_file(std::string_view hash);

}  // namespace morvane::release
