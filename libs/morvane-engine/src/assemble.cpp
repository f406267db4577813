// File assembly: each new file is written in one sequential pass beside its
// target, from chunks of the cache or of old files on disk, hashed on the fly.

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "morvane-engine/install.h"
#include "morvane-engine/log.h"
#include "morvane-engine/sys.h"
#include "pool.h"
#include "quillet-core/hash.h"

namespace fs = std::filesystem;

namespace morvane {

using quillet::ChunkRef;
using quillet::CoreError;
using quillet::CoreResult;
using quillet::FileEntry;

fs::path new_file_path(const fs::path& target) {
  fs::path::string_type s = target.native();
  s += utf8_path(kNewFileSuffix).native();
  return fs::path(std::move(s));
}

namespace {

constexpr std::size_t kWorkers = 4;
constexpr std::size_t kWriteBuffer = 4 * 1024 * 1024;

struct AssembleContext {
  const Engine& engine;
  const quillet::Manifest& manifest;
  std::uint32_t max_chunk;
  const ChunkSources& sources;
  const LocalChunks& local;
  std::mutex& damaged_mu;
  DamagedSet& damaged;
  sys::FileFlusher& flusher;
};

// The temporary file being written, through one buffer, with its running digest.
class NewFile {
 public:
  NewFile() { buf_.reserve(kWriteBuffer); }

  std::error_code open(const fs::path& path) {
    return out_.open(path, sys::OutputFile::Mode::Truncate);
  }
  std::error_code append(std::string_view bytes) {
    hash_.update(bytes);
    if (buf_.size() + bytes.size() > kWriteBuffer) {
      if (std::error_code ec = flush()) return ec;
    }
    if (bytes.size() >= kWriteBuffer) return out_.write(bytes);
    buf_.append(bytes);
    return {};
  }
  std::error_code flush() {
    if (buf_.empty()) return {};
    std::error_code ec = out_.write(buf_);
    buf_.clear();
    return ec;
  }
  std::string digest() { return hash_.finish_hex(); }
  sys::OutputFile& file() { return out_; }

 private:
  sys::OutputFile out_;
  std::string buf_;
  quillet::Sha256 hash_;
};

// Exactly `ref.s` bytes of the old file at `at.offset`, proven by their digest.
CoreResult<std::string> read_local(const LocalChunk& at, const ChunkRef& ref) {
  sys::InputFile file;
  if (std::error_code ec = file.open(at.file)) return quillet::fail(CoreError::io(ec));
  if (std::error_code ec = file.seek(at.offset)) return quillet::fail(CoreError::io(ec));
  std::string bytes(ref.s, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = file.read(bytes.data() + got, bytes.size() - got);
    if (!n) return quillet::fail(CoreError::io(n.error()));
    if (*n == 0) break;
    got += *n;
  }
  if (got != bytes.size() || quillet::sha256_hex(bytes) != ref.h)
    return quillet::fail(CoreError::bad_chunk(ref.h, "локальный"));
  return bytes;
}

// The stored chunk from the cache, decoded and proven. A stored file of
// another size than `cs` is refused after reading at most one byte more.
CoreResult<std::string> read_cached(const fs::path& root, const ChunkRef& ref, std::uint32_t max) {
  sys::InputFile file;
  if (std::error_code ec = file.open(chunk_cache_path(root, ref.h)))
    return quillet::fail(CoreError::io(ec));
  constexpr std::size_t kPiece = 1 << 20;
  const std::size_t want = std::size_t{ref.cs} + 1;
  std::string stored;
  // Grown as the bytes come, so a short file never costs the whole declared size.
  while (stored.size() < want) {
    const std::size_t at = stored.size();
    stored.resize(std::min(want, at + kPiece));
    auto n = file.read(stored.data() + at, stored.size() - at);
    if (!n) return quillet::fail(CoreError::io(n.error()));
    stored.resize(at + *n);
    if (*n == 0) break;
  }
  if (stored.size() != ref.cs) return quillet::fail(CoreError::bad_chunk(ref.h, "размер в кэше"));
  return quillet::decode_chunk(stored, ref, max);
}

CmdResult<bool> assemble_file(const AssembleContext& cx, std::size_t index) {
  Progress& progress = *cx.engine.progress;
  if (progress.cancel_requested()) return quillet::fail(cancelled_error());
  const FileEntry& entry = cx.manifest.files[index];
  progress.set_file(entry.path);
  const fs::path target = join_rel(cx.engine.root, entry.path);
  const fs::path temp = new_file_path(target);
  const std::string temp_rel = entry.path + std::string(kNewFileSuffix);
  NewFile out;
  // Closed first: Windows deletes an open file only once it is closed.
  auto drop_temp = [&] {
    (void)out.file().close();
    (void)sys::remove_file_below(cx.engine.root, temp_rel);
  };
  // Any failure while the player is pausing is the pause.
  auto failed = [&](CmdError e) -> CmdResult<bool> {
    if (progress.cancel_requested()) {
      drop_temp();
      return quillet::fail(cancelled_error());
    }
    return quillet::fail(std::move(e));
  };
  // A write failure leaves the partial file; the next run's check of leftovers removes it.
  auto write_failed = [&](std::error_code ec) { return failed(core_error(CoreError::io(ec))); };

  if (std::error_code ec = sys::create_dirs(temp.parent_path())) return write_failed(ec);
  if (std::error_code ec = out.open(temp)) return write_failed(ec);

  for (const ChunkRef& ref : entry.chunks) {
    if (progress.cancel_requested()) return failed(cancelled_error());
    auto src = cx.sources.find(ref.h);
    const bool local = src != cx.sources.end() && src->second == ChunkSource::Local;
    CoreResult<std::string> bytes = [&]() -> CoreResult<std::string> {
      if (!local) return read_cached(cx.engine.root, ref, cx.max_chunk);
      auto at = cx.local.find(ref.h);
      if (at == cx.local.end()) return quillet::fail(CoreError::bad_chunk(ref.h, "локальный"));
      return read_local(at->second, ref);
    }();
    if (!bytes) {
      log::warn(log::kInstall, "чанк {} для {}: {}", ref.h, entry.path, bytes.error().display());
      (void)sys::remove_file_below(cx.engine.root, service_rel(kChunkCacheDirName, ref.h));
      {
        std::lock_guard lock(cx.damaged_mu);
        cx.damaged.insert(ref.h);
      }
      drop_temp();
      return false;
    }
    progress.add_done(bytes->size());
    if (bytes->size() != ref.s || bytes->size() > cx.max_chunk)
      return failed(core_error(CoreError::bad_chunk(ref.h, "длина")));
    if (std::error_code ec = out.append(*bytes)) return write_failed(ec);
  }

  if (std::error_code ec = out.flush()) return write_failed(ec);
  if (out.digest() != entry.sha256) {
    drop_temp();
    return failed(core_error(CoreError::file_hash(entry.path)));
  }
  if (entry.exec) {
    if (std::error_code ec = sys::set_executable(temp)) return write_failed(ec);
  }
  // The flusher brings it to the disk off this thread, before the commit moves
  // it over the target: after a power loss a recorded file must not turn out empty.
  if (std::error_code ec = cx.flusher.hand_over(std::move(out.file()), temp))
    return write_failed(ec);
  return true;
}

}  // namespace

CmdResult<DamagedSet> assemble_all(const Engine& engine, const quillet::Manifest& manifest,
                                   std::span<const std::size_t> files, const ChunkSources& sources,
                                   const LocalChunks& local, AssembledSet& assembled,
                                   sys::FileFlusher& flusher) {
  std::mutex damaged_mu;
  DamagedSet damaged;
  std::vector<std::size_t> todo;
  for (std::size_t i : files) {
    if (!assembled.count(i)) todo.push_back(i);
  }
  auto pool = QTRY(start_workers(kWorkers));

  const AssembleContext cx{engine,  manifest, manifest.chunking.max, sources, local, damaged_mu,
                           damaged, flusher};
  std::vector<std::optional<CmdResult<bool>>> results(todo.size());
  pool->run(todo.size(), [&](std::size_t n) { results[n].emplace(assemble_file(cx, todo[n])); });

  for (std::size_t n = 0; n < todo.size(); ++n) {
    CmdResult<bool>& r = *results[n];
    if (!r) return quillet::fail(std::move(r).error());
    if (*r) assembled.insert(todo[n]);
  }
  return damaged;
}

}  // namespace morvane
