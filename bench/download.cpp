// Chunk download throughput from a loopback file server, without a speed limit, for a
// release of about 1 GiB built with the release builder's usual chunk sizes, beside a
// baseline of standard tools doing the same work in the same run: one curl fetching the
// same chunk files 4 at a time, then zstd -d over them and openssl dgst -sha256 over
// what it wrote (both in batches of files, so process starts weigh little), with the
// digests compared against the chunk names.
//
// The file server runs in a child process, so neither figure counts its CPU time.
// Usage: bench-download [MiB]   (default 1024)

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_data.h"
#include "morvane-engine/download.h"
#include "morvane-engine/engine.h"
#include "morvane-engine/fsutil.h"
#include "morvane-release/release.h"
#include "morvane-static-server/static_server.h"
#include "quillet-core/keys.h"

namespace fs = std::filesystem;

namespace {

using bench::make_data;
using bench::write_file;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-download: %s\n", what.c_str());
  std::exit(1);
}

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Figures {
  double wall = 0;
  double cpu = 0;
};

template <class F>
Figures measure(int who, F&& f) {
  const double cpu0 = cpu_seconds(who);
  const auto t0 = std::chrono::steady_clock::now();
  f();
  Figures r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.cpu = cpu_seconds(who) - cpu0;
  return r;
}

void run_shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) fail("failed: " + cmd);
}

std::string quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::string tmpl = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const fs::path out = dir / "out";
  fs::create_directories(out);

  // Started before any thread exists, so the child is a clean copy.
  const auto listener = staticserver::listen_loopback();
  const pid_t server = ::fork();
  if (server < 0) fail("fork");
  if (server == 0) staticserver::serve_forever(listener.fd, out);
  ::close(listener.fd);

  // Three quarters in three large files, the rest in files of 512 KiB.
  const fs::path in = dir / "in";
  const std::size_t total = mib << 20;
  const std::size_t large = total / 4;
  for (int i = 0; i < 3; ++i)
    write_file(in / fmt::format("VARGA_FIELD/Content/Paks/pak{}.pak", i), make_data(large, i + 1));
  const std::size_t small = 512 << 10;
  for (std::size_t i = 0; i < (total - 3 * large) / small; ++i)
    write_file(in / fmt::format("VARGA_FIELD/Content/d{}/f{}.uasset", i % 16, i),
               make_data(small, 100 + i));

  morvane::release::ReleaseOptions o;
  o.input = in;
  o.output = out;
  o.version = "1.0.0";
  auto built = morvane::release::build_release(o);
  if (!built) fail("release: " + built.error());
  const auto& info = *built;
  fs::remove_all(in);

  std::vector<quillet::ChunkRef> chunks;
  std::set<std::string> seen;
  for (const auto& f : info.manifest.files)
    for (const auto& c : f.chunks)
      if (seen.insert(c.h).second) chunks.push_back(c);
  std::uint64_t stored = 0;
  for (const auto& c : chunks) stored += c.cs;

  const std::string base = fmt::format("http://127.0.0.1:{}/", listener.port);

  // ---- the engine ----
  auto config = morvane::EngineConfig::create(base, "test", (dir / "install").string());
  auto keys = quillet::parse_keys(info.key_line);
  if (!keys) fail("key line");
  config.keys = std::move(keys).value();
  auto engine = morvane::Engine::create(std::move(config));
  if (!engine) fail("engine: " + engine.error().display());
  fs::create_directories(morvane::chunk_cache_dir((*engine)->root));
  morvane::CmdResult<morvane::DownloadTotals> got = morvane::DownloadTotals{};
  const Figures ours = measure(RUSAGE_SELF, [&] {
    got = morvane::download_missing_chunks(**engine, chunks, info.manifest.chunking.max);
  });
  if (!got) fail("download: " + got.error().display());
  if (got->bytes != stored) fail("download: wrong byte count");
  fs::remove_all(dir / "install");

  // ---- the standard tools ----
  const fs::path fetched = dir / "tools-fetched";
  const fs::path decoded = dir / "tools-decoded";
  fs::create_directories(fetched);
  fs::create_directories(decoded);
  {
    std::ofstream cfg(dir / "curl.cfg");
    for (const auto& c : chunks)
      cfg << "url = \"" << base << morvane::release::chunk_file(c.h) << "\"\noutput = \""
          << (fetched / (c.h + ".zst")).string() << "\"\n";
  }
  const fs::path digests = dir / "digests.txt";
  Figures fetch, decode, hash;
  const Figures tools = measure(RUSAGE_CHILDREN, [&] {
    fetch = measure(RUSAGE_CHILDREN, [&] {
      run_shell(fmt::format("curl -sS --no-progress-meter --fail --parallel --parallel-max 4 -K {}",
                            quoted(dir / "curl.cfg")));
    });
    decode = measure(RUSAGE_CHILDREN, [&] {
      run_shell(fmt::format("cd {} && ls | xargs -n 256 zstd -d -q --output-dir-flat {}",
                            quoted(fetched), quoted(decoded)));
    });
    hash = measure(RUSAGE_CHILDREN, [&] {
      run_shell(fmt::format("cd {} && ls | xargs -n 256 openssl dgst -sha256 -r > {}",
                            quoted(decoded), quoted(digests)));
    });
  });
  {
    std::ifstream f(digests);
    std::string digest, name;
    std::size_t matched = 0;
    while (f >> digest >> name) {
      if (name.size() > 0 && name[0] == '*') name.erase(0, 1);
      if (name != digest) fail("tools: digest differs for " + name);
      ++matched;
    }
    if (matched != chunks.size()) fail("tools: not every chunk was checked");
  }

  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(dir);

  const double mb = static_cast<double>(stored) / 1048576.0;
  auto line = [&](const char* what, const Figures& f) {
    fmt::print("  {:<34} {:6.2f} s {:7.0f} MiB/s  CPU {:6.2f} s = {:5.2f} ns/byte\n", what, f.wall,
               mb / f.wall, f.cpu, f.cpu * 1e9 / static_cast<double>(stored));
  };
  fmt::print("release of {} MiB: {} distinct chunks, {:.0f} MiB stored (avg {:.0f} KiB), {}\n",
             info.manifest.total_size >> 20, chunks.size(), mb,
             mb * 1024 / static_cast<double>(chunks.size()), "loopback http, no speed limit");
  line("download_missing_chunks, 4 at once:", ours);
  line("curl x4, then zstd -d, openssl:", tools);
  line("  of which curl x4:", fetch);
  line("  of which zstd -d:", decode);
  line("  of which openssl dgst -sha256:", hash);
  fmt::print("  ratio (tools / ours), time:        {:8.2f}\n", tools.wall / ours.wall);
  fmt::print("  ratio (tools / ours), CPU:         {:8.2f}\n", tools.cpu / ours.cpu);
  return 0;
}
