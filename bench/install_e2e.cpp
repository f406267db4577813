// End to end through the engine driver, on a generated game of about 1 GiB
// (thousands of small files, tens of medium ones, three large archives, partly
// compressible) released by the release builder and served from a loopback
// file server: a full install, an update to a version with about a tenth new
// bytes, and a full verification. Beside each result, measured in the same run:
//   - the CPU floor of the same work in this process on 4 threads: for install
//     and update, zstd decoding of the chunks fetched and two SHA-256 passes
//     over every byte of the files written; one SHA-256 pass over every byte
//     for verification;
//   - casync extracting the same trees from the same server (seeded with the
//     old tree for the update), when casync is installed;
//   - find | xargs -P4 sha256sum for the verification.
// The machine may be busy with other work: each measurement but casync's is
// taken `repeat` times and the fastest kept (peak memory: the largest).
// Usage: bench-install_e2e [--mib N] [--repeat N] [--driver PATH] [--keep]

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "morvane-release/release.h"
#include "morvane-static-server/static_server.h"
#include "quillet-core/hash.h"

namespace fs = std::filesystem;

namespace {

constexpr int kThreads = 4;

[[noreturn]] void die(const std::string& why) {
  fmt::print(stderr, "bench-install_e2e: {}\n", why);
  std::exit(1);
}

// ---- the generated game ----

// Runs of text-like bytes (about half compressible) between stretches of noise.
std::string make_data(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 0x632be59bd9b4e019ull;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const bool noisy = ((i >> 14) % 4) == 0;
    s[i] = noisy ? static_cast<char>(x >> 24) : "etaoin shrdlu,.\n"[(x >> 24) & 15];
  }
  return s;
}

void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) die("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

using Tree = std::map<std::string, std::string>;  // relative path -> content

// Version 1: `scale` 1.0 gives about 1 GiB.
Tree make_v1(double scale) {
  Tree t;
  std::mt19937_64 rng(1);
  const int small = std::max(40, static_cast<int>(4000 * scale));
  for (int i = 0; i < small; ++i)
    t[fmt::format("VARGA_FIELD/Content/Small/d{:02}/f{:04}.uasset", i % 40, i)] =
        make_data(1024 + rng() % (63 * 1024), 1000 + i);
  const int medium = std::max(3, static_cast<int>(30 * scale));
  for (int i = 0; i < medium; ++i)
    t[fmt::format("VARGA_FIELD/Content/Movies/m{:02}.bk2", i)] =
        make_data((1 << 20) + rng() % (15 << 20), 100 + i);
  for (int i = 0; i < 3; ++i)
    t[fmt::format("VARGA_FIELD/Content/Paks/pak{}.pak", i)] =
        make_data(static_cast<std::size_t>(200e6 * scale), 10 + i);
  t["VARGA_FIELD/Binaries/Win64/VargaField.exe"] = make_data(3 << 20, 7);
  return t;
}

// Version 2: small files rewritten, added and removed; medium files rewritten,
// patched, added and removed; the archives patched in place with insertions,
// deletions and overwrites.
Tree make_v2(const Tree& v1, double scale) {
  Tree t = v1;
  std::mt19937_64 rng(2);
  std::vector<std::string> small, medium, paks;
  for (const auto& [p, _] : v1) {
    if (p.find("/Small/") != std::string::npos) small.push_back(p);
    if (p.find("/Movies/") != std::string::npos) medium.push_back(p);
    if (p.find("/Paks/") != std::string::npos) paks.push_back(p);
  }
  for (std::size_t i = 0; i < small.size(); ++i) {
    if (i % 10 == 0) t[small[i]] = make_data(t[small[i]].size(), 50000 + i);
    if (i % 40 == 5) t.erase(small[i]);
  }
  for (std::size_t i = 0; i < small.size() / 20; ++i)
    t[fmt::format("VARGA_FIELD/Content/Small/new/n{:04}.uasset", i)] =
        make_data(1024 + rng() % (63 * 1024), 90000 + i);
  auto patch = [&](std::string& s, int edits, std::uint64_t seed) {
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % s.size();
      const std::size_t len = 16384 + rng() % (112 * 1024);
      switch (e % 3) {
        case 0:
          s.insert(at, make_data(len, seed * 1000 + e));
          break;
        case 1:
          s.erase(at, std::min(len, s.size() - at));
          break;
        default:
          s.replace(at, std::min(len, s.size() - at),
                    make_data(std::min(len, s.size() - at), seed * 1000 + e));
          break;
      }
    }
  };
  const std::size_t rewrite = std::max<std::size_t>(1, medium.size() / 15);
  for (std::size_t i = 0; i < medium.size(); ++i) {
    if (i < rewrite)
      t[medium[i]] = make_data(t[medium[i]].size(), 70000 + i);
    else if (i < 7)
      patch(t[medium[i]], 3, 200 + i);
  }
  t.erase(medium.back());
  t["VARGA_FIELD/Content/Movies/new.bk2"] = make_data(8 << 20, 80000);
  for (std::size_t i = 0; i < paks.size(); ++i)
    patch(t[paks[i]], std::max(3, static_cast<int>(30 * scale)), 300 + i);
  return t;
}

void write_tree(const fs::path& dir, const Tree& t) {
  for (const auto& [p, bytes] : t) write_file(dir / p, bytes);
}

morvane::release::ReleaseInfo build(const fs::path& in, const fs::path& out,
                                    const std::string& version, std::uint64_t seq) {
  morvane::release::ReleaseOptions o;
  o.input = in;
  o.output = out;
  o.version = version;
  o.seq = seq;
  o.exe = "VARGA_FIELD/Binaries/Win64/VargaField.exe";
  o.preserve = {"VARGA_FIELD/Saved/**"};
  auto r = morvane::release::build_release(o);
  if (!r) die("release: " + r.error());
  return std::move(r).value();
}

// ---- the content service ----

// The loopback file server in a process of its own, counting what it sends into
// memory shared with this one.
class WireServer {
 public:
  explicit WireServer(const fs::path& root) {
    void* shared = ::mmap(nullptr, sizeof(staticserver::Counters), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) die("mmap");
    counters_ = new (shared) staticserver::Counters;
    const auto listener = staticserver::listen_loopback();
    port_ = listener.port;
    pid_ = ::fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) staticserver::serve_forever(listener.fd, root, counters_);
    ::close(listener.fd);
  }
  ~WireServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  void reset() {
    counters_->requests = 0;
    counters_->bytes = 0;
  }
  std::uint64_t requests() const { return counters_->requests; }
  std::uint64_t bytes() const { return counters_->bytes; }

 private:
  staticserver::Counters* counters_ = nullptr;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// ---- measuring ----

struct Run {
  double wall = 0;   // seconds
  double cpu = 0;    // user + system seconds of the process and what it waited for
  long max_rss = 0;  // KiB
  std::uint64_t requests = 0;
  std::uint64_t bytes = 0;
  int code = 0;
  std::string out;  // standard output
};

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Children are started by a small process forked at the very start: a child
// forked from this big process would count its pages in its own peak memory.
class Spawner {
 public:
  struct Result {
    double cpu = 0;
    long max_rss = 0;
    int code = 0;
  };

  Spawner() {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) die("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      serve(to[0], from[1]);
      std::_Exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~Spawner() {
    ::close(to_);
    ::close(from_);
    ::waitpid(pid_, nullptr, 0);
  }

  // Runs `argv` with standard output to `out` and standard error appended to `err`.
  Result run(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
    std::string msg = out.string() + '\0' + err.string() + '\0';
    for (const auto& a : argv) msg += a + '\0';
    const std::uint64_t n = msg.size();
    write_all(to_, &n, sizeof n);
    write_all(to_, msg.data(), msg.size());
    Result r;
    read_all(from_, &r, sizeof r);
    return r;
  }

 private:
  static void write_all(int fd, const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      const ssize_t w = ::write(fd, c, n);
      if (w <= 0) die("spawner pipe");
      c += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  static bool read_all(int fd, void* p, std::size_t n) {
    char* c = static_cast<char*>(p);
    while (n > 0) {
      const ssize_t r = ::read(fd, c, n);
      if (r <= 0) return false;
      c += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  static void serve(int in, int out) {
    for (;;) {
      std::uint64_t n = 0;
      if (!read_all(in, &n, sizeof n)) return;
      std::string msg(n, '\0');
      if (!read_all(in, msg.data(), n)) return;
      std::vector<std::string> parts;
      for (std::size_t at = 0; at < msg.size();) {
        const std::size_t end = msg.find('\0', at);
        parts.push_back(msg.substr(at, end - at));
        at = end + 1;
      }
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (!std::freopen(parts[0].c_str(), "w", stdout) ||
            !std::freopen(parts[1].c_str(), "a", stderr))
          std::_Exit(126);
        std::vector<char*> args;
        for (std::size_t i = 2; i < parts.size(); ++i) args.push_back(parts[i].data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::perror("exec");
        std::_Exit(127);
      }
      int status = 0;
      rusage ru{};
      ::wait4(pid, &status, 0, &ru);
      Result r;
      r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
              ru.ru_stime.tv_usec / 1e6;
      r.max_rss = ru.ru_maxrss;
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      write_all(out, &r, sizeof r);
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

Spawner* spawner = nullptr;

// Runs `argv`; standard output is captured, standard error goes to `log`.
Run run_child(const std::vector<std::string>& argv, const fs::path& log,
              WireServer* server = nullptr) {
  const fs::path out_file = log.string() + ".out";
  // Dirty pages of the step before would otherwise be charged to the first
  // flush of this one.
  ::sync();
  if (server) server->reset();
  const double t0 = now_s();
  const Spawner::Result s = spawner->run(argv, out_file, log);
  Run r;
  r.wall = now_s() - t0;
  r.cpu = s.cpu;
  r.max_rss = s.max_rss;
  r.code = s.code;
  if (server) {
    r.requests = server->requests();
    r.bytes = server->bytes();
  }
  r.out = read_file(out_file);
  return r;
}

// The fastest of `n` runs of `f`, with the largest peak memory of them.
Run best_of(int n, const std::function<Run()>& f) {
  Run best = f();
  for (int i = 1; i < n; ++i) {
    Run r = f();
    const long rss = std::max(best.max_rss, r.max_rss);
    if (r.wall < best.wall) best = std::move(r);
    best.max_rss = rss;
  }
  return best;
}

double process_cpu_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs job(i) for i in [0, n) on kThreads threads; wall and CPU seconds.
Run on_threads(std::size_t n, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  const double c0 = process_cpu_s();
  const double t0 = now_s();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < n;) job(i);
    });
  for (auto& t : threads) t.join();
  Run r;
  r.wall = now_s() - t0;
  r.cpu = process_cpu_s() - c0;
  return r;
}

// SHA-256 over `bytes` bytes in 1 MiB pieces, on 4 threads. The digest does not
// depend on the content's nature, so one buffer of real-looking data stands in.
Run sha_floor(std::uint64_t bytes, int passes) {
  static const std::string block = make_data(1 << 20, 4242);
  const std::uint64_t pieces = (bytes * passes + block.size() - 1) / block.size();
  return on_threads(pieces, [&](std::size_t) {
    quillet::Sha256 h;
    h.update(block);
    (void)h.finish_hex();
  });
}

// Decoding of the stored `chunks` (read into memory first, not timed)
// plus SHA-256 passes over `hashed_bytes`.
Run decode_floor(const fs::path& store, const std::vector<const quillet::ChunkRef*>& chunks,
                 std::uint64_t hashed_bytes, int passes) {
  std::vector<std::string> stored(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i)
    stored[i] = read_file(store / morvane::release::chunk_file(chunks[i]->h));
  Run decode = on_threads(chunks.size(), [&](std::size_t i) {
    thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(),
                                                                        &ZSTD_freeDCtx);
    thread_local std::string out;
    out.resize(chunks[i]->s);
    const std::size_t n =
        ZSTD_decompressDCtx(d.get(), out.data(), out.size(), stored[i].data(), stored[i].size());
    if (ZSTD_isError(n) || n != chunks[i]->s) die("chunk does not decode");
  });
  Run sha = sha_floor(hashed_bytes, passes);
  decode.wall += sha.wall;
  decode.cpu += sha.cpu;
  return decode;
}

std::string mib(std::uint64_t b) {
  return fmt::format("{:.1f} MiB", b / 1048576.0);
}

void print_run(const std::string& name, const Run& r, bool wire) {
  fmt::print("  {:<34} wall {:7.2f} s  cpu {:7.2f} s", name, r.wall, r.cpu);
  if (r.max_rss) fmt::print("  peak {:6.0f} MiB", r.max_rss / 1024.0);
  if (wire) fmt::print("  wire {} in {} requests", mib(r.bytes), r.requests);
  fmt::print("\n");
}

void print_ratio(const std::string& what, double value, const std::string& goal) {
  fmt::print("  {:<34} {:7.2f}   (goal {})\n", what, value, goal);
}

bool have_tool(const char* name) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

fs::path default_driver() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path() / "tools/engine-driver/morvane-engine-driver";
}

}  // namespace

int main(int argc, char** argv) {
  Spawner spawn;
  spawner = &spawn;
  double scale = 1.0;
  fs::path driver = default_driver();
  bool keep = false;
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mib" && i + 1 < argc)
      scale = std::atof(argv[++i]) / 1024.0;
    else if (a == "--driver" && i + 1 < argc)
      driver = argv[++i];
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep")
      keep = true;
    else
      die("usage: bench-install_e2e [--mib N] [--repeat N] [--driver PATH] [--keep]");
  }
  if (!fs::exists(driver)) die("no engine driver at " + driver.string());

  std::string tmpl = (fs::temp_directory_path() / "morvane-e2e-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  const fs::path work = tmpl;
  const fs::path srv = work / "srv";
  const fs::path log = work / "log.txt";
  WireServer server(work);

  fmt::print("generating and releasing the game in {} ...\n", work.string());
  {
    const Tree v1 = make_v1(scale);
    write_tree(work / "v1", v1);
    write_tree(work / "v2", make_v2(v1, scale));
  }
  const auto r1 = build(work / "v1", srv, "1.0.0", 1);
  const fs::path channel = srv / r1.channel_file;
  fs::copy_file(channel, work / "channel-1.json");
  fs::copy_file(channel.string() + ".sig", work / "channel-1.json.sig");
  const auto r2 = build(work / "v2", srv, "1.1.0", 2);
  fs::copy_file(channel, work / "channel-2.json");
  fs::copy_file(channel.string() + ".sig", work / "channel-2.json.sig");
  write_file(work / "keys.txt", r1.key_line + "\n");
  auto use_channel = [&](int n) {
    fs::copy_file(work / fmt::format("channel-{}.json", n), channel,
                  fs::copy_options::overwrite_existing);
    fs::copy_file(work / fmt::format("channel-{}.json.sig", n), channel.string() + ".sig",
                  fs::copy_options::overwrite_existing);
  };

  // What the update has to fetch and write.
  std::set<std::string> old_chunks;
  std::vector<const quillet::ChunkRef*> v1_chunks, v2_new_chunks;
  for (const auto& f : r1.manifest.files)
    for (const auto& c : f.chunks)
      if (old_chunks.insert(c.h).second) v1_chunks.push_back(&c);
  std::set<std::string> seen;
  std::map<std::string, std::string> old_digest;
  for (const auto& f : r1.manifest.files) old_digest[f.path] = f.sha256;
  std::uint64_t new_bytes = 0, new_stored = 0, written_bytes = 0;
  for (const auto& f : r2.manifest.files) {
    auto it = old_digest.find(f.path);
    if (it == old_digest.end() || it->second != f.sha256) written_bytes += f.size;
    for (const auto& c : f.chunks)
      if (!old_chunks.count(c.h) && seen.insert(c.h).second) {
        v2_new_chunks.push_back(&c);
        new_bytes += c.s;
        new_stored += c.cs;
      }
  }
  fmt::print("version 1.0.0: {} files, {}, {} chunks, {} stored\n", r1.manifest.files.size(),
             mib(r1.manifest.total_size), r1.chunks, mib(r1.stored_bytes));
  fmt::print(
      "version 1.1.0: {} files, {}; new chunk bytes {} ({:.1f}%), {} stored; files to "
      "write {}\n",
      r2.manifest.files.size(), mib(r2.manifest.total_size), mib(new_bytes),
      100.0 * new_bytes / r2.manifest.total_size, mib(new_stored), mib(written_bytes));

  const std::string base = server.url("/srv/");
  const fs::path game = work / "game";
  auto drive = [&](const std::string& command) {
    Run r = run_child({driver.string(), command, "--dir", game.string(), "--base-url", base,
                       "--keys", (work / "keys.txt").string()},
                      log, &server);
    if (r.code != 0)
      die(fmt::format("driver {} failed ({}); see {}", command, r.code, log.string()));
    return r;
  };
  auto fresh_install = [&] {
    fs::remove_all(game);
    use_channel(1);
    return drive("install");
  };
  auto update_from_1 = [&] {
    fresh_install();
    use_channel(2);
    return drive("install");
  };

  const Run install = best_of(repeat, fresh_install);
  const Run install_floor =
      best_of(repeat, [&] { return decode_floor(srv, v1_chunks, r1.manifest.total_size, 2); });
  const Run update = best_of(repeat, update_from_1);
  const Run update_floor =
      best_of(repeat, [&] { return decode_floor(srv, v2_new_chunks, written_bytes, 2); });
  const Run verify = best_of(repeat, [&] { return drive("verify"); });
  const Run verify_floor = best_of(repeat, [&] { return sha_floor(r2.manifest.total_size, 1); });
  const Run sha256sum = best_of(repeat, [&] {
    return run_child(
        {"sh", "-c",
         fmt::format("find '{}' -type f -not -path '*/.morvane/*' -print0 | xargs -0 -P4 -n16 "
                     "sha256sum >/dev/null",
                     game.string())},
        log);
  });

  fmt::print("\ninstall of {} ({} requests of chunks and documents)\n", mib(r1.manifest.total_size),
             install.requests);
  print_run("engine driver", install, true);
  print_run("floor: zstd + 2 x SHA-256, 4 thr.", install_floor, false);
  std::optional<Run> cas_install, cas_update;
  if (have_tool("casync")) {
    const fs::path store = work / "casync/store";
    fs::create_directories(store);
    for (auto [tree, index] : {std::pair{"v1", "v1.caidx"}, std::pair{"v2", "v2.caidx"}}) {
      Run made = run_child(
          {"casync", "make", "--store=" + store.string(), "--chunk-size=65536:262144:1048576",
           "--compression=zstd", (work / "casync" / index).string(), (work / tree).string()},
          log);
      if (made.code != 0) die("casync make failed; see " + log.string());
    }
    const std::string cas_store = server.url("/casync/store/");
    cas_install = run_child({"casync", "extract", "--store=" + cas_store,
                             (work / "casync/v1.caidx").string(), (work / "cas1").string()},
                            log, &server);
    cas_update = run_child(
        {"casync", "extract", "--store=" + cas_store, "--seed=" + (work / "cas1").string(),
         (work / "casync/v2.caidx").string(), (work / "cas2").string()},
        log, &server);
    if (cas_install->code != 0 || cas_update->code != 0)
      die("casync extract failed; see " + log.string());
    print_run("casync extract", *cas_install, true);
  } else {
    fmt::print("  casync: not installed, baseline skipped (apt-get install casync)\n");
  }
  print_ratio("driver / floor (wall)", install.wall / install_floor.wall, "<= 1.2");
  if (cas_install) print_ratio("casync / driver (wall)", cas_install->wall / install.wall, ">= 5");

  fmt::print("\nupdate to {} ({} of new chunk bytes, {} of files to write)\n", r2.manifest.version,
             mib(new_bytes), mib(written_bytes));
  print_run("engine driver", update, true);
  print_run("floor: zstd + 2 x SHA-256, 4 thr.", update_floor, false);
  if (cas_update) print_run("casync extract, seeded", *cas_update, true);
  print_ratio("driver / floor (wall)", update.wall / update_floor.wall, "<= 1.25");
  if (cas_update)
    fmt::print("  {:<34} driver {}  casync {}  (average chunk 256 KiB for both)\n", "downloaded",
               mib(update.bytes), mib(cas_update->bytes));

  fmt::print("\nverification of {}\n", mib(r2.manifest.total_size));
  print_run("engine driver", verify, false);
  print_run("floor: 1 x SHA-256, 4 threads", verify_floor, false);
  print_run("find | xargs -P4 -n16 sha256sum", sha256sum, false);
  print_ratio("driver / floor (wall)", verify.wall / verify_floor.wall, "<= 1.2");
  print_ratio("sha256sum / driver (wall)", sha256sum.wall / verify.wall, ">= 3");
  fmt::print("\nreports:\n  install {}  update  {}  verify  {}", install.out, update.out,
             verify.out);

  if (keep)
    fmt::print("kept {}\n", work.string());
  else
    fs::remove_all(work);
  return 0;
}
