#pragma once
// The install folder on disk: the service folder's layout, the install state,
// the one way records are written (write_atomic), extended-length paths and the
// folder walks. Everything here is synchronous and blocks the calling thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "morvane-engine/clock.h"
#include "morvane-engine/error.h"
#include "morvane-engine/sys.h"
#include "quillet-core/formats.h"

namespace morvane {

// ---- paths as text ----

// Paths travel as UTF-8 text; these convert without the locale's help.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& p);

// The Windows extended-length form of `text`, computed on text alone so that it
// is the same on every platform. `current_dir` is the process's folder, or none
// when it cannot be determined.
std::string extended_length_path(std::string_view text,
                                 const std::optional<std::string>& current_dir);

// The absolute, normalised form in which the engine holds the install root and
// every game file path (extended-length on Windows).
std::filesystem::path long_path(std::string_view text);
// `root`, the install root as the engine holds it (long_path, once), then each
// "/"-separated piece of `rel` as one further component. `rel` must have passed the
// relative-path rule.
std::filesystem::path join_rel(const std::filesystem::path& root, std::string_view rel);

// ---- the service folder ----

// Its layout, spelled only here.
inline constexpr std::string_view kServiceDirName = ".morvane";
inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kChunkCacheDirName = "cache";
inline constexpr std::string_view kManifestsDirName = "manifests";

// An entry of the service folder relative to the root ("/"-separated, as
// remove_file_below takes it): service_rel("cache", "ab12") is ".morvane/cache/ab12".
std::string service_rel(std::string_view entry);
std::string service_rel(std::string_view folder, std::string_view name);

std::filesystem::path service_dir(const std::filesystem::path& root);
std::filesystem::path state_path(const std::filesystem::path& root);
std::filesystem::path chunk_cache_dir(const std::filesystem::path& root);
std::filesystem::path manifests_dir(const std::filesystem::path& root);
std::filesystem::path chunk_cache_path(const std::filesystem::path& root, std::string_view hash);
std::filesystem::path cached_channel_path(const std::filesystem::path& root,
                                          std::string_view channel);

// The temporary name write_atomic uses: the extension replaced by "tmp-write"
// ("state.json" -> "state.tmp-write", "a.json.sig" -> "a.json.tmp-write",
// "name" -> "name.tmp-write").
std::string temp_write_name(std::string_view file_name);
std::filesystem::path temp_write_path(const std::filesystem::path& target);

// ---- install state ----

bool state_exists(const std::filesystem::path& root);
// None when the state file does not exist.
CmdResult<std::optional<quillet::State>> load_state(const std::filesystem::path& root);
CmdStatus save_state(const std::filesystem::path& root, const quillet::State& state);
// The fresh state of `channel` when the file does not exist. Writes nothing.
CmdResult<quillet::State> load_state_or_default(const std::filesystem::path& root,
                                                std::string_view channel);
// 0 when the state cannot be had for any reason.
std::uint64_t state_seen_seq(const std::filesystem::path& root);

// ---- writing ----

// Writes `bytes` to a temporary sibling, flushes it to the disk and renames it
// over `target`: a reader (or a power loss) sees the old content or the new,
// never a mixture or an empty file. Writes that share a temporary file (all
// writes of one target among them) are serialised.
CmdStatus write_atomic(const std::filesystem::path& target, std::string_view bytes);

// What rename_with_retry does to the world, so tests can make it fail.
struct RenameOps {
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
  const Clock* clock = &Clock::system();  // for the wait between tries

  static const RenameOps& system();
};

// Renames over an existing target. A locked target (another program holds it,
// sys::is_locked_rename) is tried 5 times, 1 second apart, then "E_LOCKED"; other
// failures end at once.
CmdStatus rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);
CmdStatus rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                            const RenameOps& ops);

// ---- the volume ----

// Bytes free to the calling user on the volume of the nearest existing
// ancestor of `path`; none when unknown.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// ---- reading ----

using sys::InputFile;

// SHA-256 digest text of `length` bytes at `offset`; none when the position
// cannot be set or fewer bytes can be read. Leaves the position after them.
std::optional<std::string> hash_range(InputFile& file, std::uint64_t offset, std::uint32_t length);

// ---- folder walks; links (symbolic links, junctions) are never followed ----

using sys::DirEntry;
using sys::DirListing;

using sys::next_dir_entry;
using sys::open_dir;

// Total size of the files below `dir`; a link counts its own size. Never fails.
std::uint64_t dir_size(const std::filesystem::path& dir);
// Removes every empty folder below `dir`, and `dir` itself when it ends up
// empty. Leaves links in place, so a folder holding one stays. Never fails.
void remove_empty_dirs(const std::filesystem::path& dir);

}  // namespace morvane
