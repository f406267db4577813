#pragma once
// Bringing an install folder to one game version: the install and update
// pipeline, and the assembly of new files from chunks beside their targets.
//
// A run may end at any moment (a crash, a power loss); the next run continues
// from what it finds on disk. No game file the state records is deleted or
// replaced before every new file is complete, and a record is never left
// vouching for content that a commit may already have changed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "morvane-engine/download.h"
#include "morvane-engine/engine.h"
#include "morvane-engine/error.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/sys.h"
#include "quillet-core/formats.h"

namespace morvane {

struct InstallReport {
  std::string version;
  std::uint64_t files_total = 0;        // files of the manifest
  std::uint64_t files_assembled = 0;    // moved into place by this run
  std::uint64_t files_deleted = 0;      // recorded files the version no longer has
  std::uint64_t chunks_needed = 0;      // distinct hashes the files to write needed
  std::uint64_t chunks_cached = 0;      // of them, in the chunk cache
  std::uint64_t chunks_local = 0;       // of them, in old copies of files
  std::uint64_t chunks_downloaded = 0;  // by the run's first download
  std::uint64_t bytes_downloaded = 0;   // by the run's first download

  bool operator==(const InstallReport&) const = default;
};

// What the pipeline does to the world beyond the install folder's files, so
// that tests can play a running game, a full disk, a locked file, a download or
// a flush to the disk.
struct InstallOps {
  std::function<std::vector<std::uint32_t>(const std::filesystem::path& root)> game_processes;
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_space;
  std::function<CmdResult<DownloadTotals>(const Engine&, std::span<const quillet::ChunkRef>,
                                          std::uint32_t max_chunk)>
      download;
  RenameOps rename;
  // Brings the new files to the disk before the commit.
  std::function<std::unique_ptr<sys::FileFlusher>()> flusher;

  static const InstallOps& system();
};

// The entry for the launcher: clears the cancel flag, runs install_version,
// then sets the stage back to idle whatever the outcome.
CmdResult<InstallReport> install_version_task(const EngineRef& engine,
                                              const quillet::Channel& channel,
                                              const quillet::Manifest& manifest);
CmdResult<InstallReport> install_version_task(const EngineRef& engine,
                                              const quillet::Channel& channel,
                                              const quillet::Manifest& manifest,
                                              const InstallOps& ops);

// Installs, updates to or finishes installing the manifest's version in the
// engine's install folder. `channel` and `manifest` must have been accepted.
CmdResult<InstallReport> install_version(const Engine& engine, const quillet::Channel& channel,
                                         const quillet::Manifest& manifest);
CmdResult<InstallReport> install_version(const Engine& engine, const quillet::Channel& channel,
                                         const quillet::Manifest& manifest, const InstallOps& ops);

// ---- assembly ----

// The suffix of the file a new version of a file is written into, beside its target.
inline constexpr std::string_view kNewFileSuffix = ".morvane-new";
std::filesystem::path new_file_path(const std::filesystem::path& target);

enum class ChunkSource { Cache, Local };

// Where a chunk lies in an old file on disk.
struct LocalChunk {
  std::filesystem::path file;
  std::uint64_t offset = 0;
};

using ChunkSources = std::unordered_map<std::string, ChunkSource>;  // by hash; absent: cache
using LocalChunks = std::unordered_map<std::string, LocalChunk>;    // by hash
using AssembledSet = std::set<std::size_t>;                         // manifest indices
using DamagedSet = std::set<std::string>;                           // hashes

// Writes the new files of `files` (manifest indices; those in `assembled` are
// skipped) on a pool of 4 threads built for this call. Files that come out
// complete and verified are handed to `flusher` and join `assembled`; they are
// on the disk only once the flusher's finish has returned. A chunk that fails
// its check is removed from the cache and returned among the damaged hashes;
// the file that needed it is left for a later pass. The first failing file in
// list order gives the error.
CmdResult<DamagedSet> assemble_all(const Engine& engine, const quillet::Manifest& manifest,
                                   std::span<const std::size_t> files, const ChunkSources& sources,
                                   const LocalChunks& local, AssembledSet& assembled,
                                   sys::FileFlusher& flusher);

}  // namespace morvane
