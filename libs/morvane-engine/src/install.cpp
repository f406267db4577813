// The install and update pipeline.
//
// Crash safety rests on three rules. Nothing the state records is replaced or
// deleted before every new file is complete beside its target. Before a file
// is touched, its record is saved as unverified (no digest): a later run then
// looks at the disk instead of trusting the record, while deletion and
// uninstall still know the path is the launcher's. And the record of a file is
// dropped only once the file is gone.

#include "morvane-engine/install.h"

#include <fmt/format.h>

#include <unordered_set>

#include "morvane-engine/log.h"
#include "morvane-engine/sys.h"
#include "quillet-core/hash.h"
#include "quillet-core/path.h"
#include "quillet-core/pattern.h"
#include "quillet-core/plan.h"
#include "quillet-core/text.h"

namespace fs = std::filesystem;

namespace morvane {

using quillet::ChunkRef;
using quillet::FileEntry;
using quillet::FileState;
using quillet::Manifest;
using quillet::Phase;
using quillet::State;

const InstallOps& InstallOps::system() {
  static const InstallOps ops{
      [](std::string_view dir) { return sys::game_processes(dir); },
      [](const fs::path& p) { return morvane::free_space(p); },
      [](const Engine& engine, std::span<const ChunkRef> chunks, std::uint32_t max) {
        return download_missing_chunks(engine, chunks, max);
      },
      RenameOps::system(),
  };
  return ops;
}

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr std::uint64_t kSpaceMargin = 64ull * 1024 * 1024;
constexpr int kAssemblePasses = 3;

// The record of a file the launcher put (or is putting) into the folder whose
// content is not known: no manifest digest equals it, so no plan keeps it.
FileState unverified() {
  return FileState{0, 0, {}};
}

CmdError folder_in_the_way(std::string_view rel) {
  return CmdError(code::io, fmt::format("на месте файла {} находится папка: удалите или "
                                        "переименуйте её",
                                        rel));
}

std::string temp_rel(std::string_view rel) {
  return std::string(rel) + std::string(kNewFileSuffix);
}

void remove_leftover_temp(const Engine& engine, std::string_view rel) {
  (void)sys::remove_file_below(engine.root, temp_rel(rel));
}

std::uint64_t stored_bytes(const std::vector<ChunkRef>& chunks) {
  std::uint64_t sum = 0;
  for (const ChunkRef& c : chunks) sum += c.cs;
  return sum;
}

// Removes the chunk cache and every cached manifest but the installed version's.
void clean_service_folder(const Engine& engine, std::string_view version) {
  (void)sys::remove_tree_below(engine.root, fmt::format("{}/cache", kServiceDirName));
  const std::string keep = fmt::format("{}.json", version);
  DirListing listing = open_dir(manifests_dir(engine.root));
  while (auto e = next_dir_entry(listing)) {
    const std::string name = path_utf8(e->path.filename());
    if (name.compare(0, keep.size(), keep) == 0) continue;
    (void)sys::remove_file_below(engine.root,
                                 fmt::format("{}/manifests/{}", kServiceDirName, name));
  }
}

}  // namespace

CmdResult<InstallReport> install_version(const Engine& engine, const quillet::Channel& channel,
                                         const Manifest& manifest) {
  return install_version(engine, channel, manifest, InstallOps::system());
}

CmdResult<InstallReport> install_version(const Engine& engine, const quillet::Channel& channel,
                                         const Manifest& manifest, const InstallOps& ops) {
  Progress& progress = *engine.progress;
  const std::string& dir = engine.config.install_dir;
  const fs::path& root = engine.root;
  auto target_of = [&](const std::string& rel) { return join_rel(dir, rel); };

  // 1. A running game holds its files.
  if (!ops.game_processes(dir).empty())
    return quillet::fail(
        CmdError(code::game_running, "игра запущена: закройте её перед обновлением"));

  // 2, 3, 4, 5.
  if (std::error_code ec = sys::create_dirs(chunk_cache_dir(root)))
    return quillet::fail(io_error(ec));
  State state = QTRY(load_state_or_default(root, engine.config.channel));
  InstallReport report;
  report.version = manifest.version;
  report.files_total = manifest.files.size();
  auto compiled = quillet::PatternSet::create(manifest.preserve);
  if (!compiled) return quillet::fail(core_error(compiled.error()));
  const quillet::PatternSet& preserve = *compiled;

  // 6. Plan.
  const quillet::Plan plan = quillet::make_plan(manifest, state.files, preserve);
  progress.set_phase(Stage::Checking, plan.bytes(manifest));

  // 7. Files already right are adopted as they are.
  struct Adopted {
    std::size_t index;
    std::int64_t mtime;
  };
  std::vector<Adopted> adopted;
  std::vector<std::size_t> pending;
  for (std::size_t i : plan.assemble) {
    if (progress.cancel_requested()) return quillet::fail(cancelled_error());
    const FileEntry& f = manifest.files[i];
    progress.set_file(f.path);
    progress.add_done(f.size);
    const fs::path target = target_of(f.path);
    auto meta = sys::file_meta(target);
    if (meta && meta->is_dir) return quillet::fail(folder_in_the_way(f.path));
    if (!meta || meta->size != f.size) {
      pending.push_back(i);
      continue;
    }
    auto digest = quillet::sha256_file(target);
    if (!digest) return quillet::fail(io_error(digest.error()));
    if (*digest == f.sha256)
      adopted.push_back({i, meta->mtime});
    else
      pending.push_back(i);
  }
  progress.set_file("");
  for (const Adopted& a : adopted) {
    const FileEntry& f = manifest.files[a.index];
    // A right copy that came without its execute bits would not start.
    if (f.exec) {
      if (std::error_code ec = sys::set_executable(target_of(f.path)))
        return quillet::fail(io_error(ec));
    }
    state.files[f.path] = FileState{f.size, a.mtime, f.sha256};
    remove_leftover_temp(engine, f.path);  // a new copy of a file already right is not needed
  }

  // 8. Temporary files an earlier run finished are taken over; others go.
  AssembledSet assembled;
  for (std::size_t i : pending) {
    const FileEntry& f = manifest.files[i];
    const fs::path temp = new_file_path(target_of(f.path));
    auto meta = sys::file_meta(temp);
    if (!meta) continue;
    if (!meta->is_dir && meta->size == f.size) {
      auto digest = quillet::sha256_file(temp);
      if (!digest) return quillet::fail(io_error(digest.error()));
      if (*digest == f.sha256) {
        // The run that wrote it may have ended before setting its execute bits.
        if (f.exec) {
          if (std::error_code ec = sys::set_executable(temp)) return quillet::fail(io_error(ec));
        }
        assembled.insert(i);
        continue;
      }
    }
    remove_leftover_temp(engine, f.path);
  }

  // 9. Each distinct chunk from the first source that has it.
  std::unordered_set<std::string> seen;
  std::vector<ChunkRef> to_download;
  ChunkSources sources;
  LocalChunks local;
  for (std::size_t i : pending) {
    if (assembled.count(i)) continue;
    const FileEntry& f = manifest.files[i];
    const fs::path target = target_of(f.path);
    InputFile copy;
    auto meta = sys::file_meta(target);
    const bool usable = meta && !meta->is_dir && !preserve.is_match(f.path) && !copy.open(target);
    for (const ChunkRef& c : f.chunks) {
      if (!seen.insert(c.h).second) continue;
      ++report.chunks_needed;
      if (sys::path_exists(chunk_cache_path(root, c.h))) {
        sources[c.h] = ChunkSource::Cache;
        ++report.chunks_cached;
      } else if (usable && hash_range(copy, c.o, c.s) == c.h) {
        sources[c.h] = ChunkSource::Local;
        local[c.h] = LocalChunk{target, c.o};
        ++report.chunks_local;
      } else {
        to_download.push_back(c);
      }
    }
  }

  // 10, 11.
  const std::uint64_t download_bytes = stored_bytes(to_download);
  std::vector<std::size_t> to_assemble;
  std::uint64_t assemble_bytes = 0;
  for (std::size_t i : pending) {
    if (assembled.count(i)) continue;
    to_assemble.push_back(i);
    assemble_bytes += manifest.files[i].size;
  }
  report.files_assembled = pending.size();
  log::info(log::kInstall,
            "план {}: файлов к сборке {} (уже собрано {}), чанков нужно {}, в кэше {}, из "
            "локальных файлов {}, качать {} ({:.1f} МБ)",
            manifest.version, pending.size(), assembled.size(), report.chunks_needed,
            report.chunks_cached, report.chunks_local, to_download.size(),
            static_cast<double>(download_bytes) / kMiB);

  // 12. Free space, with a margin.
  if (auto free = ops.free_space(root)) {
    const std::uint64_t need = download_bytes + assemble_bytes;
    if (*free < need + kSpaceMargin)
      return quillet::fail(CmdError(
          code::nospace,
          fmt::format("недостаточно места: нужно {:.2f} ГБ, свободно {:.2f} ГБ",
                      static_cast<double>(need) / kGiB, static_cast<double>(*free) / kGiB)));
  }

  // 13. Start record. The files about to be written are recorded as unverified
  // from here on: if the run never finishes, a later one (of any version)
  // examines them on disk and knows them, and their temporary files, as its own.
  if (!pending.empty() || !plan.to_delete.empty() || !state.installed_version ||
      *state.installed_version != manifest.version) {
    for (std::size_t i : pending) state.files[manifest.files[i].path] = unverified();
    state.channel = engine.config.channel;
    state.phase = Phase::Downloading;
    state.target_version = manifest.version;
    QTRY_VOID(save_state(root, state));
  }

  // 14. Download.
  progress.set_phase(Stage::Downloading, download_bytes);
  const DownloadTotals first = QTRY(ops.download(engine, to_download, manifest.chunking.max));
  report.chunks_downloaded = first.chunks;
  report.bytes_downloaded = first.bytes;

  // 15. Assembly; damaged chunks are fetched again for another pass.
  progress.set_phase(Stage::Assembling, assemble_bytes);
  for (int pass = 1;; ++pass) {
    const DamagedSet damaged =
        QTRY(assemble_all(engine, manifest, to_assemble, sources, local, assembled));
    if (damaged.empty()) break;
    if (pass == kAssemblePasses)
      return quillet::fail(CmdError(code::chunk, "чанки повреждены после 3 попыток"));
    log::warn(log::kInstall, "повреждённых чанков в кэше: {}, перекачиваю", damaged.size());
    std::vector<ChunkRef> again;
    std::unordered_set<std::string> taken;
    for (const FileEntry& f : manifest.files) {
      for (const ChunkRef& c : f.chunks) {
        if (!damaged.count(c.h) || !taken.insert(c.h).second) continue;
        again.push_back(c);
        sources[c.h] = ChunkSource::Cache;
      }
    }
    progress.set_phase(Stage::Downloading, stored_bytes(again));
    (void)QTRY(ops.download(engine, again, manifest.chunking.max));
    progress.set_phase(Stage::Assembling, assemble_bytes);
  }

  // 16. Commit start. The recorded files the version no longer has are marked
  // too, so that one deleted before a crash is never taken for present later.
  std::unordered_set<std::string> listed;
  for (const FileEntry& f : manifest.files) listed.insert(quillet::lower_full(f.path));
  std::vector<std::pair<std::string, FileState>> extraneous;
  for (const auto& [path, rec] : state.files) {
    if (!listed.count(quillet::lower_full(path)) && !preserve.is_match(path))
      extraneous.emplace_back(path, rec);
  }
  for (const auto& [path, rec] : extraneous) {
    if (quillet::validate_rel_path(path)) state.files[path] = unverified();
  }
  progress.set_phase(Stage::Committing, pending.size());
  state.phase = Phase::Committing;
  state.target_version = manifest.version;
  QTRY_VOID(save_state(root, state));

  // 17. Renames.
  std::set<fs::path> parents;
  for (std::size_t i : pending) {
    const FileEntry& f = manifest.files[i];
    const fs::path target = target_of(f.path);
    // Replacing a folder fails on Windows as if the file were held open, and
    // would be retried and reported as locked.
    if (auto meta = sys::file_meta(target); meta && meta->is_dir)
      return quillet::fail(folder_in_the_way(f.path));
    QTRY_VOID(rename_with_retry(new_file_path(target), target, ops.rename));
    auto meta = sys::file_meta(target);
    if (!meta) return quillet::fail(io_error(meta.error()));
    state.files[f.path] = FileState{f.size, meta->mtime, f.sha256};
    parents.insert(target.parent_path());
    progress.add_done(1);
  }
  // The moves on the disk before the state says they happened.
  for (const fs::path& p : parents) sys::sync_dir(p);

  // 18. Deletions, after every new file is in place. A file that cannot be
  // deleted keeps its record, so that the next run and uninstall try again.
  for (const auto& [path, rec] : extraneous) {
    if (!quillet::validate_rel_path(path)) {
      state.files.erase(path);
      continue;
    }
    const std::error_code ec = sys::remove_file_below(root, path);
    if (!ec || sys::is_not_found(ec)) {
      if (!ec) ++report.files_deleted;
      state.files.erase(path);
      remove_leftover_temp(engine, path);
    } else {
      log::warn(log::kInstall, "не удалось удалить {}: {}", path, ec.message());
      state.files[path] = rec;
    }
  }

  // 19. Final record.
  state.installed_version = manifest.version;
  state.seen_seq = std::max(state.seen_seq, channel.seq);
  state.phase = Phase::Ready;
  state.target_version.reset();
  QTRY_VOID(save_state(root, state));

  // 20, 21.
  clean_service_folder(engine, manifest.version);
  log::info(log::kInstall,
            "установлена {}: собрано файлов {}, удалено {}, скачано чанков {} ({:.1f} МБ)",
            manifest.version, report.files_assembled, report.files_deleted,
            report.chunks_downloaded, static_cast<double>(report.bytes_downloaded) / kMiB);
  return report;
}

CmdResult<InstallReport> install_version_task(const EngineRef& engine,
                                              const quillet::Channel& channel,
                                              const Manifest& manifest) {
  return install_version_task(engine, channel, manifest, InstallOps::system());
}

CmdResult<InstallReport> install_version_task(const EngineRef& engine,
                                              const quillet::Channel& channel,
                                              const Manifest& manifest, const InstallOps& ops) {
  engine->progress->clear_cancel();
  auto result = install_version(*engine, channel, manifest, ops);
  engine->progress->set_phase(Stage::Idle, 0);
  return result;
}

}  // namespace morvane
