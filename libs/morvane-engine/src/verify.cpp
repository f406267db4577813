/*
 * Checks installed files against a manifest by size and SHA-256 and brings the saved state in line
 * with the result. verify_installation spreads the files over a worker pool; each task runs
 * verify_file and stores its answer in its own slot, and afterwards a single loop folds the slots
 * into the state and the report. The tasks share the engine's progress object, which carries the
 * byte count one way and the cancel request the other.
 */
#include "morvane-engine/verify.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <numeric>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/log.h"
#include "pool.h"
#include "quillet-core/hash.h"

namespace fs = std::filesystem;

namespace morvane {

namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 20;
constexpr std::size_t kWorkers = 4;

// ["a", "b"]
std::string quoted_list(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    out += paths[i];
    out += '"';
  }
  out += ']';
  return out;
}

}  // namespace

// An empty state stands for every way of not matching (absent, other size, unreadable, other
// digest) and for a cancel too, so a caller must check for cancellation before it reads an empty
// state as damage.
VerifiedFile verify_file(const Engine& engine, const quillet::FileEntry& entry) {
  VerifiedFile out{entry.path, std::nullopt};
  Progress& progress = *engine.progress;
  if (progress.cancel_requested()) return out;
  progress.set_file(entry.path);
  const fs::path target = join_rel(engine.root, entry.path);

  auto meta = sys::file_meta(target);
  if (!meta) return out;
  // Another size settles it without hashing; the listed size is counted here because no read will
  // do so.
  if (meta->size != entry.size) {
    progress.add_done(entry.size);
    return out;
  }
  sys::InputFile file;
  if (file.open(target)) return out;

  // One buffer per worker thread, reused for every file it reads.
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer = std::make_unique<char[]>(kReadSize);
  quillet::Sha256 sha;
  for (;;) {
    if (progress.cancel_requested()) return out;
    auto got = file.read(buffer.get(), kReadSize);
    if (!got) return out;
    if (*got == 0) break;
    progress.add_done(*got);
    sha.update(buffer.get(), *got);
  }
  std::string digest = sha.finish_hex();
  if (digest != entry.sha256) return out;
  out.state = quillet::FileState{meta->size, meta->mtime, std::move(digest)};
  return out;
}

CmdResult<VerifyReport> verify_installation(const Engine& engine,
                                            const quillet::Manifest& manifest) {
  Progress& progress = *engine.progress;
  progress.clear_cancel();
  progress.set_phase(Stage::Verifying, manifest.total_size);

  const auto& files = manifest.files;
  std::vector<VerifiedFile> results(files.size());
  {
    std::unique_ptr<WorkerPool> pool = QTRY(start_workers(kWorkers));
    // Largest first, so that one big file read last does not set the wall time;
    // the results are applied in manifest order all the same.
    std::vector<std::size_t> order(files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Equal sizes keep their manifest order: sizes 5, 9, 5 give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].size > files[b].size; });
    pool->run(order.size(), [&](std::size_t k) {
      const std::size_t i = order[k];
      results[i] = verify_file(engine, files[i]);
    });
  }
  progress.set_phase(Stage::Idle, 0);
  // This has to precede the loop below: files skipped by a cancel have no state and would be
  // erased and reported as damaged.
  if (progress.cancel_requested()) return quillet::fail(cancelled_error());

  quillet::State state = QTRY(load_state_or_default(engine.root, engine.config.channel));

  VerifyReport report;
  report.checked = files.size();
  for (VerifiedFile& r : results) {
    if (r.state) {
      state.files.insert_or_assign(r.path, std::move(*r.state));
    } else {
      state.files.erase(r.path);
      report.damaged.push_back(std::move(r.path));
    }
  }
  // Only Ready turns into Broken; a different phase is kept even when files are damaged.
  if (!report.damaged.empty() && state.phase == quillet::Phase::Ready)
    state.phase = quillet::Phase::Broken;
  QTRY_VOID(save_state(engine.root, state));

  log::info(log::kInstall, "полная проверка: файлов {}, повреждено {}: {}", report.checked,
            report.damaged.size(), quoted_list(report.damaged));
  return report;
}

}  // namespace morvane
