#pragma once
// Releases for install tests: built by the release builder into a content
// folder, a stand-in download that copies their stored chunks into the chunk
// cache, and reading game folders back as path -> content maps.

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-engine/download.h"
#include "morvane-engine/engine.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/install.h"
#include "morvane-engine/sys.h"
#include "morvane-release/release.h"
#include "quillet-core/formats.h"

namespace testing_support {

namespace fs = std::filesystem;

// A game folder as path ("/"-separated) -> content; the service folder is left out.
using Tree = std::map<std::string, std::string>;

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void put_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file below `dir` but the service folder; links are listed, not followed.
inline Tree read_tree(const fs::path& dir) {
  Tree out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (rel == morvane::kServiceDirName) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      out[rel] = "<link>";
    } else if (it->is_regular_file()) {
      out[rel] = slurp(it->path());
    }
  }
  return out;
}

inline void write_tree(const fs::path& dir, const Tree& tree) {
  for (const auto& [rel, bytes] : tree) put_file(dir / rel, bytes);
}

inline std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Text that compresses, so stored sizes differ from plain ones.
inline std::string text_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "omega ", "rho "};
  std::string s;
  while (s.size() < n) s += words[rng() % 6];
  s.resize(n);
  return s;
}

// Small chunks, so that files of a few KiB have several.
inline morvane::release::ChunkParams small_chunks() {
  return {256, 1024, 4096};
}

// Builds `tree` as `version` into the content folder `store` (shared by versions),
// with small chunks unless `opts` names other sizes.
inline morvane::release::ReleaseInfo build_release(const fs::path& work, const fs::path& store,
                                                   const std::string& version, const Tree& tree,
                                                   morvane::release::ReleaseOptions opts = {}) {
  const fs::path in = work / ("src-" + version);
  fs::remove_all(in);
  fs::create_directories(in);
  write_tree(in, tree);
  opts.input = in;
  opts.output = store;
  opts.version = version;
  opts.exec_from_mode = false;
  const morvane::release::ChunkParams usual;
  if (opts.chunking.min == usual.min && opts.chunking.avg == usual.avg &&
      opts.chunking.max == usual.max)
    opts.chunking = small_chunks();
  opts.published_at = "2026-01-02T03:04:05Z";
  opts.threads = 1;
  auto r = morvane::release::build_release(opts);
  if (!r) {
    fprintf(stderr, "release %s: %s\n", version.c_str(), r.error().c_str());
    std::abort();
  }
  return std::move(r).value();
}

// A download that copies stored chunks from a content folder into the chunk
// cache, the way the real one leaves them: whole files, moved into place.
// Stops at the pause flag before each chunk.
inline morvane::CmdResult<morvane::DownloadTotals> copy_chunks(
    const fs::path& store, const morvane::Engine& engine,
    std::span<const quillet::ChunkRef> chunks) {
  morvane::DownloadTotals totals;
  for (const quillet::ChunkRef& c : chunks) {
    if (engine.progress->cancel_requested()) return quillet::fail(morvane::cancelled_error());
    const std::string bytes = slurp(store / morvane::release::chunk_file(c.h));
    QTRY_VOID(morvane::write_atomic(morvane::chunk_cache_path(engine.root, c.h), bytes));
    engine.progress->add_done(bytes.size());
    ++totals.chunks;
    totals.bytes += bytes.size();
  }
  return totals;
}

// The real operations, but chunks come from `store` and the disk has room.
inline morvane::InstallOps store_ops(const fs::path& store) {
  morvane::InstallOps ops = morvane::InstallOps::system();
  ops.download = [store](const morvane::Engine& e, std::span<const quillet::ChunkRef> chunks,
                         std::uint32_t) { return copy_chunks(store, e, chunks); };
  ops.game_processes = [](const std::filesystem::path&) { return std::vector<std::uint32_t>{}; };
  return ops;
}

// Notes what a run hands its flusher and asks of it, and passes both on to the
// platform's own flusher, unless `failure` is set: then every finish fails so.
struct FlushRecorder {
  struct HandedOver {
    fs::path path;
    std::string bytes;  // what the file held when handed over
    bool executable = false;
  };
  struct Finish {
    std::vector<fs::path> files;
    std::uint64_t fault_points_before = 0, fault_points_after = 0;
  };

  std::error_code failure;
  std::function<void()> before_finish;  // called first in each finish

  std::mutex mu;
  std::vector<HandedOver> handed;
  std::vector<Finish> finishes;

  // A flusher that records into this one.
  std::unique_ptr<morvane::sys::FileFlusher> flusher() {
    return std::make_unique<Recording>(*this, morvane::sys::platform_flusher());
  }
  // Hands the recorder to the run's operations.
  void use_in(morvane::InstallOps& ops) {
    ops.flusher = [this] { return flusher(); };
  }

 private:
  class Recording final : public morvane::sys::FileFlusher {
   public:
    Recording(FlushRecorder& to, std::unique_ptr<morvane::sys::FileFlusher> inner)
        : to_(to), inner_(std::move(inner)) {}
    std::error_code hand_over(morvane::sys::OutputFile file, const fs::path& path) override {
      const auto perms = fs::status(path).permissions();
      HandedOver h{path, slurp(path), (perms & fs::perms::owner_exec) != fs::perms::none};
      {
        std::lock_guard lock(to_.mu);
        to_.handed.push_back(std::move(h));
      }
      return inner_->hand_over(std::move(file), path);
    }
    std::error_code finish(std::span<const fs::path> files) override {
      if (to_.before_finish) to_.before_finish();
      Finish f{{files.begin(), files.end()}, morvane::sys::fault_points_passed(), 0};
      const std::error_code ec = to_.failure ? to_.failure : inner_->finish(files);
      f.fault_points_after = morvane::sys::fault_points_passed();
      std::lock_guard lock(to_.mu);
      to_.finishes.push_back(std::move(f));
      return ec;
    }

   private:
    FlushRecorder& to_;
    std::unique_ptr<morvane::sys::FileFlusher> inner_;
  };
};

inline morvane::EngineRef make_engine(const fs::path& dir, const std::string& channel = "test") {
  auto engine = morvane::Engine::create(
      morvane::EngineConfig::create("http://127.0.0.1:9/", channel, dir.string()));
  if (!engine) std::abort();
  return std::move(engine).value();
}

inline quillet::Channel channel_with_seq(std::uint64_t seq) {
  quillet::Channel c;
  c.schema = 1;
  c.channel = "test";
  c.seq = seq;
  return c;
}

}  // namespace testing_support
