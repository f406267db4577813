// The install and update pipeline.
//
// Crash safety rests on three rules. Nothing the state records is replaced or
// deleted before every new file is complete beside its target, and on the
// disk. Before a file is touched, its record is saved as unverified (no
// digest): a later run then looks at the disk instead of trusting the record,
// while deletion and uninstall still know the path is the launcher's. And the
// record of a file is dropped only once the file is gone.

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
      [](const fs::path& root) { return sys::game_processes(path_utf8(root)); },
      [](const fs::path& p) { return morvane::free_space(p); },
      [](const Engine& engine, std::span<const ChunkRef> chunks, std::uint32_t max) {
        return download_missing_chunks(engine, chunks, max);
      },
      RenameOps::system(),
      [] { return sys::platform_flusher(); },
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
  (void)sys::remove_tree_below(engine.root, service_rel(kChunkCacheDirName));
  const std::string keep = fmt::format("{}.json", version);
  DirListing listing = open_dir(manifests_dir(engine.root));
  while (auto e = next_dir_entry(listing)) {
    const std::string name = path_utf8(e->path.filename());
    if (name.compare(0, keep.size(), keep) == 0) continue;
    (void)sys::remove_file_below(engine.root, service_rel(kManifestsDirName, name));
  }
}

// One run of the pipeline, step by step; each step leaves what the next needs in
// the members. The order of the steps is what keeps a crash at any point safe.
class InstallRun {
 public:
  InstallRun(const Engine& engine, const quillet::Channel& channel, const Manifest& manifest,
             const InstallOps& ops)
      : engine_(engine),
        channel_(channel),
        manifest_(manifest),
        ops_(ops),
        progress_(*engine.progress),
        root_(engine.root) {}

  CmdResult<InstallReport> run() {
    QTRY_VOID(refuse_while_the_game_runs());
    QTRY_VOID(load_state_and_masks());
    const quillet::Plan plan = quillet::make_plan(manifest_, state_.files, *preserve_);
    progress_.set_phase(Stage::Checking, plan.bytes(manifest_));
    QTRY_VOID(adopt_files_already_right(plan));
    QTRY_VOID(take_over_finished_copies());
    pick_chunk_sources();
    sum_up_and_log_the_plan();
    QTRY_VOID(check_free_space());
    QTRY_VOID(save_start_record(plan));
    QTRY_VOID(download_and_assemble());
    QTRY_VOID(flush_new_files());
    QTRY_VOID(save_commit_record());
    QTRY_VOID(move_new_files_into_place());
    delete_files_the_version_dropped();
    QTRY_VOID(save_final_record());
    clean_service_folder(engine_, manifest_.version);
    log::info(log::kInstall,
              "установлена {}: собрано файлов {}, удалено {}, скачано чанков {} ({:.1f} МБ)",
              manifest_.version, report_.files_assembled, report_.files_deleted,
              report_.chunks_downloaded, static_cast<double>(report_.bytes_downloaded) / kMiB);
    return report_;
  }

 private:
  fs::path target_of(std::string_view rel) const { return join_rel(root_, rel); }

  // A running game holds its files.
  CmdStatus refuse_while_the_game_runs() {
    if (!ops_.game_processes(root_).empty())
      return quillet::fail(
          CmdError(code::game_running, "игра запущена: закройте её перед обновлением"));
    return {};
  }

  CmdStatus load_state_and_masks() {
    if (std::error_code ec = sys::create_dirs(chunk_cache_dir(root_)))
      return quillet::fail(io_error(ec));
    state_ = QTRY(load_state_or_default(root_, engine_.config.channel));
    report_.version = manifest_.version;
    report_.files_total = manifest_.files.size();
    auto compiled = quillet::PatternSet::create(manifest_.preserve);
    if (!compiled) return quillet::fail(core_error(compiled.error()));
    preserve_.emplace(std::move(compiled).value());
    return {};
  }

  // Files of the plan that are already right on disk are recorded as they are; the
  // others are pending.
  CmdStatus adopt_files_already_right(const quillet::Plan& plan) {
    struct Adopted {
      std::size_t index;
      std::int64_t mtime;
    };
    std::vector<Adopted> adopted;
    for (std::size_t i : plan.assemble) {
      if (progress_.cancel_requested()) return quillet::fail(cancelled_error());
      const FileEntry& f = manifest_.files[i];
      progress_.set_file(f.path);
      progress_.add_done(f.size);
      const fs::path target = target_of(f.path);
      auto meta = sys::file_meta(target);
      if (meta && meta->is_dir) return quillet::fail(folder_in_the_way(f.path));
      if (!meta || meta->size != f.size) {
        pending_.push_back(i);
        continue;
      }
      auto digest = quillet::sha256_file(target);
      if (!digest) return quillet::fail(io_error(digest.error()));
      if (*digest == f.sha256)
        adopted.push_back({i, meta->mtime});
      else
        pending_.push_back(i);
    }
    progress_.set_file("");
    for (const Adopted& a : adopted) {
      const FileEntry& f = manifest_.files[a.index];
      // A right copy that came without its execute bits would not start.
      if (f.exec) {
        if (std::error_code ec = sys::set_executable(target_of(f.path)))
          return quillet::fail(io_error(ec));
      }
      state_.files[f.path] = FileState{f.size, a.mtime, f.sha256};
      remove_leftover_temp(engine_, f.path);  // a new copy of a file already right is not needed
    }
    return {};
  }

  // New copies an earlier run finished are taken over; unfinished ones go.
  CmdStatus take_over_finished_copies() {
    for (std::size_t i : pending_) {
      const FileEntry& f = manifest_.files[i];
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
          assembled_.insert(i);
          continue;
        }
      }
      remove_leftover_temp(engine_, f.path);
    }
    return {};
  }

  // Each distinct chunk from the first source that has it: the cache, then the old
  // copy of the file (unless the player's masks keep it), else the service.
  void pick_chunk_sources() {
    std::unordered_set<std::string> seen;
    for (std::size_t i : pending_) {
      if (assembled_.count(i)) continue;
      const FileEntry& f = manifest_.files[i];
      const fs::path target = target_of(f.path);
      InputFile copy;
      auto meta = sys::file_meta(target);
      const bool usable =
          meta && !meta->is_dir && !preserve_->is_match(f.path) && !copy.open(target);
      for (const ChunkRef& c : f.chunks) {
        if (!seen.insert(c.h).second) continue;
        ++report_.chunks_needed;
        if (sys::path_exists(chunk_cache_path(root_, c.h))) {
          sources_[c.h] = ChunkSource::Cache;
          ++report_.chunks_cached;
        } else if (usable && hash_range(copy, c.o, c.s) == c.h) {
          sources_[c.h] = ChunkSource::Local;
          local_[c.h] = LocalChunk{target, c.o};
          ++report_.chunks_local;
        } else {
          to_download_.push_back(c);
        }
      }
    }
  }

  void sum_up_and_log_the_plan() {
    download_bytes_ = stored_bytes(to_download_);
    for (std::size_t i : pending_) {
      if (assembled_.count(i)) continue;
      to_assemble_.push_back(i);
      assemble_bytes_ += manifest_.files[i].size;
    }
    report_.files_assembled = pending_.size();
    log::info(log::kInstall,
              "план {}: файлов к сборке {} (уже собрано {}), чанков нужно {}, в кэше {}, из "
              "локальных файлов {}, качать {} ({:.1f} МБ)",
              manifest_.version, pending_.size(), assembled_.size(), report_.chunks_needed,
              report_.chunks_cached, report_.chunks_local, to_download_.size(),
              static_cast<double>(download_bytes_) / kMiB);
  }

  // Room for the downloads and the new copies, with a margin.
  CmdStatus check_free_space() {
    if (auto free = ops_.free_space(root_)) {
      const std::uint64_t need = download_bytes_ + assemble_bytes_;
      if (*free < need + kSpaceMargin)
        return quillet::fail(CmdError(
            code::nospace,
            fmt::format("недостаточно места: нужно {:.2f} ГБ, свободно {:.2f} ГБ",
                        static_cast<double>(need) / kGiB, static_cast<double>(*free) / kGiB)));
    }
    return {};
  }

  // The files about to be written are recorded as unverified from here on: if the run
  // never finishes, a later one (of any version) examines them on disk and knows them,
  // and their new copies, as its own.
  CmdStatus save_start_record(const quillet::Plan& plan) {
    if (pending_.empty() && plan.to_delete.empty() && state_.installed_version &&
        *state_.installed_version == manifest_.version)
      return {};
    for (std::size_t i : pending_) state_.files[manifest_.files[i].path] = unverified();
    state_.channel = engine_.config.channel;
    state_.phase = Phase::Downloading;
    state_.target_version = manifest_.version;
    return save_state(root_, state_);
  }

  // Chunks that fail their check in assembly are fetched again for another pass.
  CmdStatus download_and_assemble() {
    progress_.set_phase(Stage::Downloading, download_bytes_);
    const DownloadTotals first = QTRY(ops_.download(engine_, to_download_, manifest_.chunking.max));
    report_.chunks_downloaded = first.chunks;
    report_.bytes_downloaded = first.bytes;

    progress_.set_phase(Stage::Assembling, assemble_bytes_);
    flusher_ = ops_.flusher();
    for (int pass = 1;; ++pass) {
      const DamagedSet damaged = QTRY(
          assemble_all(engine_, manifest_, to_assemble_, sources_, local_, assembled_, *flusher_));
      if (damaged.empty()) return {};
      if (pass == kAssemblePasses)
        return quillet::fail(CmdError(code::chunk, "чанки повреждены после 3 попыток"));
      log::warn(log::kInstall, "повреждённых чанков в кэше: {}, перекачиваю", damaged.size());
      const std::vector<ChunkRef> again = chunks_to_fetch_again(damaged);
      progress_.set_phase(Stage::Downloading, stored_bytes(again));
      (void)QTRY(ops_.download(engine_, again, manifest_.chunking.max));
      progress_.set_phase(Stage::Assembling, assemble_bytes_);
    }
  }

  // Every new copy on the disk, those of earlier runs too, before anything is
  // moved over a recorded file or the state calls the version installed. A
  // failure is the write failure it stands for.
  CmdStatus flush_new_files() {
    if (pending_.empty()) return {};
    std::vector<fs::path> copies;
    copies.reserve(pending_.size());
    for (std::size_t i : pending_)
      copies.push_back(new_file_path(target_of(manifest_.files[i].path)));
    if (std::error_code ec = flusher_->finish(copies)) {
      if (progress_.cancel_requested()) return quillet::fail(cancelled_error());
      return quillet::fail(core_error(quillet::CoreError::io(ec)));
    }
    return {};
  }

  // The damaged chunks in manifest order, each hash once; from now on from the cache.
  std::vector<ChunkRef> chunks_to_fetch_again(const DamagedSet& damaged) {
    std::vector<ChunkRef> again;
    std::unordered_set<std::string> taken;
    for (const FileEntry& f : manifest_.files) {
      for (const ChunkRef& c : f.chunks) {
        if (!damaged.count(c.h) || !taken.insert(c.h).second) continue;
        again.push_back(c);
        sources_[c.h] = ChunkSource::Cache;
      }
    }
    return again;
  }

  // The recorded files the version no longer has are marked unverified too, so that
  // one deleted before a crash is never taken for present later.
  CmdStatus save_commit_record() {
    std::unordered_set<std::string> listed;
    for (const FileEntry& f : manifest_.files) listed.insert(quillet::lower_full(f.path));
    for (const auto& [path, rec] : state_.files) {
      if (!listed.count(quillet::lower_full(path)) && !preserve_->is_match(path))
        extraneous_.emplace_back(path, rec);
    }
    for (const auto& [path, rec] : extraneous_) {
      if (quillet::validate_rel_path(path)) state_.files[path] = unverified();
    }
    progress_.set_phase(Stage::Committing, pending_.size());
    state_.phase = Phase::Committing;
    state_.target_version = manifest_.version;
    return save_state(root_, state_);
  }

  CmdStatus move_new_files_into_place() {
    std::set<fs::path> parents;
    for (std::size_t i : pending_) {
      const FileEntry& f = manifest_.files[i];
      const fs::path target = target_of(f.path);
      // Replacing a folder fails on Windows as if the file were held open, and
      // would be retried and reported as locked.
      if (auto meta = sys::file_meta(target); meta && meta->is_dir)
        return quillet::fail(folder_in_the_way(f.path));
      QTRY_VOID(rename_with_retry(new_file_path(target), target, ops_.rename));
      auto meta = sys::file_meta(target);
      if (!meta) return quillet::fail(io_error(meta.error()));
      state_.files[f.path] = FileState{f.size, meta->mtime, f.sha256};
      parents.insert(target.parent_path());
      progress_.add_done(1);
    }
    // The moves on the disk before the state says they happened.
    for (const fs::path& p : parents) sys::sync_dir(p);
    return {};
  }

  // After every new file is in place. A file that cannot be deleted keeps its record,
  // so that the next run and uninstall try again.
  void delete_files_the_version_dropped() {
    for (const auto& [path, rec] : extraneous_) {
      if (!quillet::validate_rel_path(path)) {
        state_.files.erase(path);
        continue;
      }
      const std::error_code ec = sys::remove_file_below(root_, path);
      if (!ec || sys::is_not_found(ec)) {
        if (!ec) ++report_.files_deleted;
        state_.files.erase(path);
        remove_leftover_temp(engine_, path);
      } else {
        log::warn(log::kInstall, "не удалось удалить {}: {}", path, ec.message());
        state_.files[path] = rec;
      }
    }
  }

  CmdStatus save_final_record() {
    state_.installed_version = manifest_.version;
    state_.seen_seq = std::max(state_.seen_seq, channel_.seq);
    state_.phase = Phase::Ready;
    state_.target_version.reset();
    return save_state(root_, state_);
  }

  const Engine& engine_;
  const quillet::Channel& channel_;
  const Manifest& manifest_;
  const InstallOps& ops_;
  Progress& progress_;
  const fs::path& root_;

  State state_;
  std::optional<quillet::PatternSet> preserve_;
  InstallReport report_;
  std::vector<std::size_t> pending_;  // files to write, in plan order
  AssembledSet assembled_;            // of them, complete beside their targets
  ChunkSources sources_;
  LocalChunks local_;
  std::vector<ChunkRef> to_download_;
  std::vector<std::size_t> to_assemble_;
  std::uint64_t download_bytes_ = 0;
  std::uint64_t assemble_bytes_ = 0;
  std::vector<std::pair<std::string, FileState>> extraneous_;  // recorded, no longer listed
  std::unique_ptr<sys::FileFlusher> flusher_;
};

}  // namespace

CmdResult<InstallReport> install_version(const Engine& engine, const quillet::Channel& channel,
                                         const Manifest& manifest) {
  return install_version(engine, channel, manifest, InstallOps::system());
}

CmdResult<InstallReport> install_version(const Engine& engine, const quillet::Channel& channel,
                                         const Manifest& manifest, const InstallOps& ops) {
  return InstallRun(engine, channel, manifest, ops).run();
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
