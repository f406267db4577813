// What bringing the assembled files to the disk costs an install, by the way it
// is done, all measured in the same run on a generated game (thousands of small
// files, some medium ones, three large archives): the baseline flushes each
// file on the assembly worker that wrote it, as the engine once did; beside it
// one flush of the whole file system (syncfs) before the commit, and the
// per-file flushes on background threads that the platform's flusher makes,
// with several numbers of threads. Each round installs the game once per way,
// in turn, into a fresh folder; the chunks are copied into the cache without a
// flush, as the download leaves them. The fastest round of each way is kept.
// Usage: bench-assemble_flush [--mib N] [--rounds N]

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_data.h"
#include "morvane-engine/engine.h"
#include "morvane-engine/install.h"
#include "morvane-engine/log.h"
#include "morvane-engine/sys.h"
#include "morvane-release/release.h"

namespace fs = std::filesystem;

namespace {

using bench::make_data;
using bench::write_file;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-assemble_flush: %s\n", what.c_str());
  std::exit(1);
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The baseline: the worker that wrote the file waits for its flush.
class FlushOnTheWriter final : public morvane::sys::FileFlusher {
 public:
  std::error_code hand_over(morvane::sys::OutputFile file, const fs::path&) override {
    if (std::error_code ec = file.sync()) return ec;
    return file.close();
  }
  std::error_code finish(std::span<const fs::path>) override { return {}; }
};

// One flush of the whole file system before the commit; it also writes out
// what else is waiting there, the chunk cache among it.
class FlushTheFileSystem final : public morvane::sys::FileFlusher {
 public:
  explicit FlushTheFileSystem(const fs::path& root)
      : fd_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FlushTheFileSystem() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::error_code hand_over(morvane::sys::OutputFile file, const fs::path&) override {
    return file.close();
  }
  std::error_code finish(std::span<const fs::path>) override {
    if (::syncfs(fd_) != 0) return {errno, std::system_category()};
    return {};
  }

 private:
  int fd_;
};

struct Way {
  const char* name;
  std::function<std::unique_ptr<morvane::sys::FileFlusher>()> make;
};

struct Times {
  double install = 1e9;         // the whole run
  double after_download = 1e9;  // assembly, flush, commit, cleaning
};

// About `mib` MiB: a sixth in files of 1 to 64 KiB, a quarter in files of 1
// to 16 MiB, the rest in three archives.
void make_game(const fs::path& dir, double mib) {
  const double scale = mib / 1024.0;
  std::mt19937_64 rng(1);
  const int small = std::max(40, static_cast<int>(4000 * scale));
  for (int i = 0; i < small; ++i)
    write_file(dir / fmt::format("VARGA_FIELD/Content/Small/d{:02}/f{:04}.uasset", i % 40, i),
               make_data(1024 + rng() % (63 * 1024), 1000 + i));
  const int medium = std::max(3, static_cast<int>(30 * scale));
  for (int i = 0; i < medium; ++i)
    write_file(dir / fmt::format("VARGA_FIELD/Content/Movies/m{:02}.bk2", i),
               make_data((1 << 20) + rng() % (15 << 20), 100 + i));
  for (int i = 0; i < 3; ++i)
    write_file(dir / fmt::format("VARGA_FIELD/Content/Paks/pak{}.pak", i),
               make_data(static_cast<std::size_t>(200e6 * scale), 10 + i));
}

}  // namespace

int main(int argc, char** argv) {
  morvane::log::set_max_level(morvane::log::Level::Error);
  double mib = 256;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mib" && i + 1 < argc)
      mib = std::atof(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else
      fail("usage: bench-assemble_flush [--mib N] [--rounds N]");
  }
  std::string tmpl = (fs::temp_directory_path() / "morvane-flush-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) fail("mkdtemp");
  const fs::path work = tmpl;
  const fs::path store = work / "store";
  make_game(work / "in", mib);
  morvane::release::ReleaseOptions o;
  o.input = work / "in";
  o.output = store;
  o.version = "1.0.0";
  auto built = morvane::release::build_release(o);
  if (!built) fail("release: " + built.error());
  const morvane::release::ReleaseInfo& r = *built;
  fs::remove_all(work / "in");

  const fs::path game = work / "game";
  auto engine = morvane::Engine::create(
      morvane::EngineConfig::create("http://127.0.0.1:9/", "test", game.string()));
  if (!engine) fail("engine: " + engine.error().display());
  quillet::Channel channel;
  channel.schema = 1;
  channel.channel = "test";
  channel.seq = 1;

  double download_end = 0;
  morvane::InstallOps ops = morvane::InstallOps::system();
  ops.game_processes = [](const fs::path&) { return std::vector<std::uint32_t>{}; };
  ops.download = [&](const morvane::Engine& e, std::span<const quillet::ChunkRef> chunks,
                     std::uint32_t) -> morvane::CmdResult<morvane::DownloadTotals> {
    morvane::DownloadTotals totals;
    for (const quillet::ChunkRef& c : chunks) {
      auto bytes = morvane::sys::read_file(store / morvane::release::chunk_file(c.h));
      if (!bytes) fail("read chunk " + c.h);
      morvane::sys::OutputFile out;
      if (out.open(morvane::chunk_cache_path(e.root, c.h),
                   morvane::sys::OutputFile::Mode::Truncate) ||
          out.write(*bytes) || out.close())
        fail("write chunk " + c.h);
      ++totals.chunks;
      totals.bytes += bytes->size();
    }
    download_end = now_s();
    return totals;
  };

  const fs::path& root = (*engine)->root;
  const Way ways[] = {
      {"per-file flush on the writer", [] { return std::make_unique<FlushOnTheWriter>(); }},
      {"one syncfs before the commit", [&] { return std::make_unique<FlushTheFileSystem>(root); }},
      {"platform flusher (4 background thr.)", [] { return morvane::sys::platform_flusher(); }},
      {"per-file flush, 1 background thr.", [] { return morvane::sys::background_flusher(1); }},
      {"per-file flush, 2 background thr.", [] { return morvane::sys::background_flusher(2); }},
  };
  std::vector<Times> best(std::size(ways));
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t w = 0; w < std::size(ways); ++w) {
      fs::remove_all(game);
      ops.flusher = ways[w].make;
      // Dirty pages of the run before would otherwise be charged to this one.
      ::sync();
      const double t0 = now_s();
      auto rep = morvane::install_version(**engine, channel, r.manifest, ops);
      const double t1 = now_s();
      if (!rep) fail(std::string(ways[w].name) + ": " + rep.error().display());
      best[w].install = std::min(best[w].install, t1 - t0);
      best[w].after_download = std::min(best[w].after_download, t1 - download_end);
    }
  }
  fs::remove_all(work);

  fmt::print("install of {:.1f} MiB in {} files, {} chunks; fastest of {} rounds\n",
             r.manifest.total_size / 1048576.0, r.manifest.files.size(), r.chunks, rounds);
  fmt::print("  {:<36} {:>9} {:>16} {:>10}\n", "flush", "install", "after download", "ratio");
  for (std::size_t w = 0; w < std::size(ways); ++w)
    fmt::print("  {:<36} {:7.2f} s {:14.2f} s {:10.2f}\n", ways[w].name, best[w].install,
               best[w].after_download, best[w].after_download / best[0].after_download);
  fmt::print("  (ratio: time after the download against the baseline's, lower is better)\n");
  return 0;
}
