// Building a release of about 1 GiB (a few large packed files and many small
// ones) beside a limit measured in the same run: zstd compressing the same
// bytes, already in memory, as one stream on as many worker threads. The
// release builder also reads the files, cuts them, hashes every chunk and
// every file, and writes one file per chunk.
// Usage: bench-release_build [MiB]   (default 1024)

#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench_data.h"
#include "morvane-release/release.h"

namespace fs = std::filesystem;

namespace {

using bench::make_data;
using bench::write_file;

double seconds_of(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

morvane::release::ReleaseInfo build(const morvane::release::ReleaseOptions& o) {
  auto r = morvane::release::build_release(o);
  if (!r) {
    std::fprintf(stderr, "build failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::string tmpl = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path in = dir / "in";

  // Three quarters in three large files, the rest in files of 512 KiB.
  const std::size_t total = mib << 20;
  const std::size_t large = total / 4;
  std::string all;
  auto add = [&](const fs::path& p, std::string data) {
    write_file(p, data);
    all += data;
  };
  for (int i = 0; i < 3; ++i)
    add(in / fmt::format("VARGA_FIELD/Content/Paks/pak{}.pak", i), make_data(large, i + 1));
  const std::size_t small = 512 << 10;
  for (std::size_t i = 0; i < (total - 3 * large) / small; ++i)
    add(in / fmt::format("VARGA_FIELD/Content/d{}/f{}.uasset", i % 16, i),
        make_data(small, 100 + i));
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());

  morvane::release::ReleaseOptions o;
  o.input = in;
  o.output = dir / "out";
  o.version = "1.0.0";
  morvane::release::ReleaseInfo info;
  const double fresh_s = seconds_of([&] { info = build(o); });
  o.version = "1.0.1";
  const double again_s = seconds_of([&] { build(o); });  // every chunk already stored
  fs::remove_all(o.output);
  o.threads = 1;
  o.version = "1.0.0";
  const double one_s = seconds_of([&] { build(o); });

  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, static_cast<int>(threads));
  std::string frame(ZSTD_compressBound(all.size()), '\0');
  const double tool_s = seconds_of([&] {
    if (ZSTD_isError(ZSTD_compress2(cctx, frame.data(), frame.size(), all.data(), all.size())))
      std::exit(1);
  });
  ZSTD_freeCCtx(cctx);
  fs::remove_all(dir);

  const double bytes = static_cast<double>(info.manifest.total_size);
  auto rate = [&](double s) { return bytes / 1048576.0 / s; };
  fmt::print("release of {} MiB in {} files: {} chunks, {:.0f} MiB stored, {} threads\n",
             info.manifest.total_size >> 20, info.manifest.files.size(), info.chunks,
             info.stored_bytes / 1048576.0, threads);
  fmt::print("  build, empty store:          {:6.2f} s {:8.0f} MiB/s\n", fresh_s, rate(fresh_s));
  fmt::print("  build, chunks already there: {:6.2f} s {:8.0f} MiB/s\n", again_s, rate(again_s));
  fmt::print("  build, one thread:           {:6.2f} s {:8.0f} MiB/s\n", one_s, rate(one_s));
  fmt::print("  limit, zstd on {} workers:   {:6.2f} s {:8.0f} MiB/s\n", threads, tool_s,
             rate(tool_s));
  fmt::print("  ratio (build / limit):       {:8.2f}\n", tool_s / fresh_s);
  fmt::print("  ratio (threads / one):       {:8.2f}\n", one_s / fresh_s);
  return 0;
}
