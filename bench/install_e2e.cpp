// End to end through the engine driver, on a generated game of about 1 GiB
// (e2e_game.h) released by the release builder and served from a loopback file
// server: a full install, an update to a version with about a tenth new bytes,
// and a full verification. Beside each result, measured in the same run:
//   - the CPU floor of the same work in this process on 4 threads: for install
//     and update, zstd decoding of the chunks fetched and two SHA-256 passes
//     over every byte of the files written; one SHA-256 pass over every byte
//     for verification;
//   - the transport floor: the chunk requests of the install and of the update made
//     with plain libcurl transfers into files, four at a time, from the same server;
//   - casync extracting the same trees from the same server (seeded with the
//     old tree for the update), when casync is installed: its store made with the
//     release builder's chunk sizes, SHA-256 and zstd, like ours;
//   - find | xargs -P4 sha256sum for the verification.
// The engine's install and update are also split by stage, from the driver's
// timed progress lines, and one more install runs under a speed limit, for what it
// costs beyond the time the limit itself takes.
// The machine may be busy with other work, so the measurements are taken in
// rounds, each peer once a round, and each figure is the median of the rounds,
// printed with the fastest and the slowest round (peak memory: the largest).
// Usage: bench-install_e2e [--mib N] [--repeat N] [--driver PATH] [--keep]

#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_data.h"
#include "e2e_game.h"
#include "e2e_process.h"
#include "e2e_transport.h"
#include "morvane-release/release.h"
#include "quillet-core/hash.h"

namespace {

using namespace e2e;
using bench::die;
using morvane::release::ReleaseInfo;

struct Options {
  double scale = 1.0;  // of the generated game; 1.0 is about 1 GiB
  int rounds = 5;
  fs::path driver;
  bool keep = false;
};

fs::path default_driver() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path() / "tools/engine-driver/morvane-engine-driver";
}

Options parse_options(int argc, char** argv) {
  Options o;
  o.driver = default_driver();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--mib" && i + 1 < argc)
      o.scale = std::atof(argv[++i]) / 1024.0;
    else if (a == "--driver" && i + 1 < argc)
      o.driver = argv[++i];
    else if (a == "--repeat" && i + 1 < argc)
      o.rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--keep")
      o.keep = true;
    else
      die("usage: bench-install_e2e [--mib N] [--repeat N] [--driver PATH] [--keep]");
  }
  if (!fs::exists(o.driver)) die("no engine driver at " + o.driver.string());
  return o;
}

// ---- the two releases ----

// Both versions released into one store, and what the update has to fetch and write.
struct Releases {
  fs::path work;  // everything lives below it; the server's root
  fs::path srv;   // the release store
  ReleaseInfo r1, r2;
  std::vector<const quillet::ChunkRef*> v1_chunks;      // distinct
  std::vector<const quillet::ChunkRef*> v2_new_chunks;  // distinct, not in version 1
  std::uint64_t new_bytes = 0;                          // of v2_new_chunks
  std::uint64_t new_stored = 0;                         // of v2_new_chunks, compressed
  std::uint64_t written_bytes = 0;                      // of the files the update writes
  // What the engine's update fetches: the chunks of the files it writes that the old
  // copy of the same file does not hold at the same offset, each once.
  std::vector<const quillet::ChunkRef*> update_fetches;
};

// Keeps both channel files, the store holds the latest; use_channel puts one back.
void save_channel(const Releases& r, int n) {
  const fs::path channel = r.srv / r.r1.channel_file;
  fs::copy_file(channel, r.work / fmt::format("channel-{}.json", n));
  fs::copy_file(channel.string() + ".sig", r.work / fmt::format("channel-{}.json.sig", n));
}

void use_channel(const Releases& r, int n) {
  const fs::path channel = r.srv / r.r1.channel_file;
  fs::copy_file(r.work / fmt::format("channel-{}.json", n), channel,
                fs::copy_options::overwrite_existing);
  fs::copy_file(r.work / fmt::format("channel-{}.json.sig", n), channel.string() + ".sig",
                fs::copy_options::overwrite_existing);
}

// Whether the file holds the chunk's bytes at the chunk's offset.
bool holds_at_offset(const std::string& file, const quillet::ChunkRef& c) {
  if (c.o + c.s > file.size()) return false;
  quillet::Sha256 h;
  h.update(std::string_view(file).substr(c.o, c.s));
  return h.finish_hex() == c.h;
}

// Checked against the old tree itself, as the engine checks the old copies on disk.
void list_update_fetches(Releases& r) {
  std::map<std::string, std::string> old_digest;
  for (const auto& f : r.r1.manifest.files) old_digest[f.path] = f.sha256;
  std::set<std::string> seen;
  for (const auto& f : r.r2.manifest.files) {
    auto old = old_digest.find(f.path);
    if (old != old_digest.end() && old->second == f.sha256) continue;
    const std::string old_copy = old != old_digest.end() ? read_file(r.work / "v1" / f.path) : "";
    for (const auto& c : f.chunks)
      if (seen.insert(c.h).second && !holds_at_offset(old_copy, c)) r.update_fetches.push_back(&c);
  }
}

void count_update_work(Releases& r) {
  std::set<std::string> old_chunks;
  for (const auto& f : r.r1.manifest.files)
    for (const auto& c : f.chunks)
      if (old_chunks.insert(c.h).second) r.v1_chunks.push_back(&c);
  std::map<std::string, std::string> old_digest;
  for (const auto& f : r.r1.manifest.files) old_digest[f.path] = f.sha256;
  std::set<std::string> seen;
  for (const auto& f : r.r2.manifest.files) {
    auto it = old_digest.find(f.path);
    if (it == old_digest.end() || it->second != f.sha256) r.written_bytes += f.size;
    for (const auto& c : f.chunks)
      if (!old_chunks.count(c.h) && seen.insert(c.h).second) {
        r.v2_new_chunks.push_back(&c);
        r.new_bytes += c.s;
        r.new_stored += c.cs;
      }
  }
  list_update_fetches(r);
}

// Generates both versions as trees below `work` and releases them.
std::unique_ptr<Releases> release_game(const fs::path& work, double scale) {
  auto r = std::make_unique<Releases>();
  r->work = work;
  r->srv = work / "srv";
  fmt::print("generating and releasing the game in {} ...\n", work.string());
  {
    const Tree v1 = make_v1(scale);
    const Tree v2 = make_v2(v1, scale);
    write_tree(work / "v1", v1);
    write_tree(work / "v2", v2);
    fmt::print(
        "game as generated: version 1.0.0 {} files, {:.2f} GiB; version 1.1.0 {} files, "
        "{:.2f} GiB\n",
        v1.size(), tree_bytes(v1) / 1073741824.0, v2.size(), tree_bytes(v2) / 1073741824.0);
  }
  r->r1 = build(work / "v1", r->srv, "1.0.0", 1);
  save_channel(*r, 1);
  r->r2 = build(work / "v2", r->srv, "1.1.0", 2);
  save_channel(*r, 2);
  bench::write_file(work / "keys.txt", r->r1.key_line + "\n");
  count_update_work(*r);
  return r;
}

std::string mib(std::uint64_t b) {
  return fmt::format("{:.1f} MiB", b / 1048576.0);
}

void print_releases(const Releases& r) {
  fmt::print("version 1.0.0: {} files, {}, {} chunks, {} stored\n", r.r1.manifest.files.size(),
             mib(r.r1.manifest.total_size), r.r1.chunks, mib(r.r1.stored_bytes));
  fmt::print(
      "version 1.1.0: {} files, {}; new chunk bytes {} ({:.1f}%), {} stored; files to "
      "write {}\n",
      r.r2.manifest.files.size(), mib(r.r2.manifest.total_size), mib(r.new_bytes),
      100.0 * r.new_bytes / r.r2.manifest.total_size, mib(r.new_stored), mib(r.written_bytes));
}

// ---- the CPU floors ----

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

// ---- the peers ----

// Wall seconds by stage of a driver run, from its timed progress lines ("progress
// SECONDS SNAPSHOT"): each line starts a stretch of its stage up to the next one; the
// last comes when the operation ends.
std::map<std::string, double> stages_of(const fs::path& err) {
  std::map<std::string, double> stages;
  std::ifstream in(err);
  std::optional<std::pair<double, std::string>> open;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("progress ")) continue;
    const std::size_t space = line.find(' ', 9);
    const double at = std::stod(line.substr(9, space - 9));
    if (open) stages[open->second] += at - open->first;
    open.emplace(at, nlohmann::json::parse(line.substr(space + 1)).at("stage"));
  }
  return stages;
}

bool have_tool(const char* name) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", name).c_str()) == 0;
}

// Each peer's run, one function each. The engine's three are meant to be run in
// order: the update starts from the install, the verification checks the update.
class Peers {
 public:
  Peers(const Releases& r, const fs::path& driver, Spawner& spawner, WireServer& server)
      : r_(r),
        driver_(driver),
        spawner_(spawner),
        server_(server),
        game_(r.work / "game"),
        log_(r.work / "log.txt") {}

  // `speed_limit` in bytes per second, 0 for none.
  Run engine_install(std::uint64_t speed_limit = 0) {
    fs::remove_all(game_);
    use_channel(r_, 1);
    return drive("install", {"--speed-limit", std::to_string(speed_limit)});
  }
  Run engine_update() {
    use_channel(r_, 2);
    return drive("install");
  }
  Run engine_verify() { return drive("verify"); }

  Run install_floor() const {
    return decode_floor(r_.srv, r_.v1_chunks, r_.r1.manifest.total_size, 2);
  }
  Run update_floor() const { return decode_floor(r_.srv, r_.v2_new_chunks, r_.written_bytes, 2); }
  Run verify_floor() const { return sha_floor(r_.r2.manifest.total_size, 1); }

  Run install_transport() { return transport(r_.v1_chunks); }
  Run update_transport() { return transport(r_.update_fetches); }

  // The casync store of both trees, made once; false when casync is missing. The
  // chunk sizes are the ones our release used, and the digest ours: casync's own,
  // SHA-512/256, is the slower of the two where the processor has SHA instructions.
  bool make_casync_stores() {
    if (!have_tool("casync")) return false;
    fs::create_directories(casync_dir() / "store");
    const quillet::Chunking& c = r_.r1.manifest.chunking;
    for (auto [tree, index] : {std::pair{"v1", "v1.caidx"}, std::pair{"v2", "v2.caidx"}}) {
      Run made = spawner_.measure(
          {"casync", "make", "--store=" + (casync_dir() / "store").string(),
           fmt::format("--chunk-size={}:{}:{}", c.min, c.avg, c.max), "--digest=sha256",
           "--compression=zstd", (casync_dir() / index).string(), (r_.work / tree).string()},
          log_);
      if (made.code != 0) die("casync make failed; see " + log_.string());
    }
    fmt::print(
        "casync store: default .castr layout (XXXX/DIGEST.cacnk), chunk size min {} / avg {} / "
        "max {} KiB as the release's, sha256, zstd; served by the same static server over "
        "http, which casync-http asks one chunk at a time\n",
        c.min / 1024, c.avg / 1024, c.max / 1024);
    return true;
  }
  // casync's install extracts version 1 afresh; its update extracts version 2 seeded
  // with what the install left.
  Run casync_install() {
    fs::remove_all(r_.work / "cas1");
    return casync_extract("v1.caidx", "cas1", {});
  }
  Run casync_update() {
    fs::remove_all(r_.work / "cas2");
    return casync_extract("v2.caidx", "cas2", "--seed=" + (r_.work / "cas1").string());
  }

  Run sha256sum() {
    return spawner_.measure(
        {"sh", "-c",
         fmt::format("find '{}' -type f -not -path '*/.morvane/*' -print0 | xargs -0 -P4 -n16 "
                     "sha256sum >/dev/null",
                     game_.string())},
        log_);
  }

 private:
  fs::path casync_dir() const { return r_.work / "casync"; }

  // Progress every 20 ms: fine enough a split by stage, too rare to cost anything.
  Run drive(const std::string& command, const std::vector<std::string>& more = {}) {
    const fs::path err = r_.work / fmt::format("driver-{}.err", command);
    fs::remove(err);
    std::vector<std::string> argv = {driver_.string(),  command,
                                     "--dir",           game_.string(),
                                     "--base-url",      server_.url("/srv/"),
                                     "--keys",          (r_.work / "keys.txt").string(),
                                     "--progress-ms",   "20",
                                     "--progress-times"};
    argv.insert(argv.end(), more.begin(), more.end());
    Run r = spawner_.measure(argv, err, &server_);
    if (r.code != 0)
      die(fmt::format("driver {} failed ({}); see {}", command, r.code, err.string()));
    r.stages = stages_of(err);
    double staged = 0;
    for (const auto& [stage, seconds] : r.stages)
      if (stage != "idle") staged += seconds;
    r.stages["rest"] = r.wall - staged;
    return r;
  }

  // The chunk requests as the engine makes them, into files of the fetched folder
  // (emptied afterwards, untimed).
  Run transport(const std::vector<const quillet::ChunkRef*>& chunks) {
    std::vector<Transfer> transfers;
    for (const quillet::ChunkRef* c : chunks)
      transfers.push_back(
          {server_.url("/srv/" + morvane::release::chunk_file(c->h)), c->h + ".part", c->cs});
    const fs::path into = r_.work / "fetched";
    server_.reset();
    Run r = fetch_to_files(transfers, into);
    r.requests = server_.requests();
    r.bytes = server_.bytes();
    fs::remove_all(into);
    return r;
  }

  Run casync_extract(const char* index, const char* into, const std::string& seed) {
    std::vector<std::string> argv = {"casync", "extract",
                                     "--store=" + server_.url("/casync/store/")};
    if (!seed.empty()) argv.push_back(seed);
    argv.push_back((casync_dir() / index).string());
    argv.push_back((r_.work / into).string());
    Run r = spawner_.measure(argv, log_, &server_);
    if (r.code != 0) die("casync extract failed; see " + log_.string());
    return r;
  }

  const Releases& r_;
  const fs::path driver_;
  Spawner& spawner_;
  WireServer& server_;
  const fs::path game_;
  const fs::path log_;
};

// ---- rounds ----

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One peer's runs, one a round.
class Series {
 public:
  void add(Run r) { runs_.push_back(std::move(r)); }
  bool empty() const { return runs_.empty(); }
  std::size_t size() const { return runs_.size(); }

  double wall() const { return median(values(&Run::wall)); }
  double cpu() const { return median(values(&Run::cpu)); }
  double stage(const std::string& name) const {
    std::vector<double> v;
    for (const Run& r : runs_) v.push_back(r.stages.count(name) ? r.stages.at(name) : 0.0);
    return median(v);
  }
  double fastest() const { return std::ranges::min(values(&Run::wall)); }
  double slowest() const { return std::ranges::max(values(&Run::wall)); }
  long peak() const {
    long m = 0;
    for (const Run& r : runs_) m = std::max(m, r.max_rss);
    return m;
  }
  // The same every round: what went over the wire, the report.
  const Run& last() const { return runs_.back(); }

 private:
  std::vector<double> values(double Run::*field) const {
    std::vector<double> v;
    for (const Run& r : runs_) v.push_back(r.*field);
    return v;
  }

  std::vector<Run> runs_;
};

struct Results {
  Series install, install_floor, install_transport, casync_install;
  Series update, update_floor, update_transport, casync_update;
  Series verify, verify_floor, sha256sum;
};

// The engine's speed limit for the one limited run: a 100 Mbit/s line.
constexpr std::uint64_t kSpeedLimit = 12'500'000;

// Each peer once, the engine's first in each step so that its input is as the step
// before left it.
void run_round(Peers& peers, bool casync, Results& res) {
  res.install.add(peers.engine_install());
  res.install_floor.add(peers.install_floor());
  res.install_transport.add(peers.install_transport());
  if (casync) res.casync_install.add(peers.casync_install());

  res.update.add(peers.engine_update());
  res.update_floor.add(peers.update_floor());
  res.update_transport.add(peers.update_transport());
  if (casync) res.casync_update.add(peers.casync_update());

  res.verify.add(peers.engine_verify());
  res.verify_floor.add(peers.verify_floor());
  res.sha256sum.add(peers.sha256sum());
}

// ---- printing ----

void print_series(const std::string& name, const Series& s, bool wire) {
  const std::string spread =
      s.size() > 1 ? fmt::format("({:.2f}..{:.2f})", s.fastest(), s.slowest()) : "";
  fmt::print("  {:<34} wall {:7.2f} s {:<13}  cpu {:7.2f} s", name, s.wall(), spread, s.cpu());
  if (s.peak()) fmt::print("  peak {:6.0f} MiB", s.peak() / 1024.0);
  if (wire) fmt::print("  wire {} in {} requests", mib(s.last().bytes), s.last().requests);
  fmt::print("\n");
}

// The driver's stages; the rest of its wall time is its start, the channel and the
// manifest before the first progress line, and its exit.
void print_stages(const Series& s) {
  const std::pair<const char*, const char*> shown[] = {{"checking", "checking"},
                                                       {"downloading", "download"},
                                                       {"assembling", "assembly"},
                                                       {"committing", "commit"},
                                                       {"rest", "rest"}};
  fmt::print("  {:<34}", s.size() > 1 ? "  by stage (medians)" : "  by stage");
  for (auto [stage, name] : shown) fmt::print(" {} {:.2f} s", name, s.stage(stage));
  fmt::print("\n");
}

void print_ratio(const std::string& what, double value, const std::string& goal = "") {
  fmt::print("  {:<34} {:7.2f}", what, value);
  if (!goal.empty()) fmt::print("   (goal {})", goal);
  fmt::print("\n");
}

std::uint64_t reported(const Run& r, const char* key) {
  return nlohmann::json::parse(r.out).at(key).get<std::uint64_t>();
}

void print_install(const Releases& r, const Results& res) {
  fmt::print("\ninstall of {} ({} requests of chunks and documents)\n",
             mib(r.r1.manifest.total_size), res.install.last().requests);
  print_series("engine driver", res.install, true);
  print_stages(res.install);
  print_series("floor: zstd + 2 x SHA-256, 4 thr.", res.install_floor, false);
  print_series("transport floor: 4 curl to files", res.install_transport, true);
  if (!res.casync_install.empty()) print_series("casync extract", res.casync_install, true);
  print_ratio("driver / floor (wall)", res.install.wall() / res.install_floor.wall(), "<= 1.2");
  print_ratio("driver / transport floor (wall)", res.install.wall() / res.install_transport.wall());
  if (!res.casync_install.empty())
    print_ratio("casync / driver (wall)", res.casync_install.wall() / res.install.wall(), ">= 5");
}

void print_update(const Releases& r, const Results& res) {
  fmt::print("\nupdate to {} ({} of new chunk bytes, {} of files to write)\n",
             r.r2.manifest.version, mib(r.new_bytes), mib(r.written_bytes));
  print_series("engine driver", res.update, true);
  print_stages(res.update);
  print_series("floor: zstd + 2 x SHA-256, 4 thr.", res.update_floor, false);
  print_series("transport floor: 4 curl to files", res.update_transport, true);
  if (!res.casync_update.empty()) print_series("casync extract, seeded", res.casync_update, true);
  print_ratio("driver / floor (wall)", res.update.wall() / res.update_floor.wall(), "<= 1.25");
  print_ratio("driver / transport floor (wall)", res.update.wall() / res.update_transport.wall());
  if (reported(res.update.last(), "chunks_downloaded") != r.update_fetches.size())
    fmt::print("  the transport floor fetched {} chunks, the driver {}: they differ\n",
               r.update_fetches.size(), reported(res.update.last(), "chunks_downloaded"));
  if (!res.casync_update.empty())
    fmt::print("  {:<34} driver {}  casync {}  (average chunk {} KiB for both)\n", "downloaded",
               mib(res.update.last().bytes), mib(res.casync_update.last().bytes),
               r.r1.manifest.chunking.avg / 1024);
}

void print_verify(const Releases& r, const Results& res) {
  fmt::print("\nverification of {}\n", mib(r.r2.manifest.total_size));
  print_series("engine driver", res.verify, false);
  print_series("floor: 1 x SHA-256, 4 threads", res.verify_floor, false);
  print_series("find | xargs -P4 -n16 sha256sum", res.sha256sum, false);
  print_ratio("driver / floor (wall)", res.verify.wall() / res.verify_floor.wall(), "<= 1.2");
  print_ratio("sha256sum / driver (wall)", res.sha256sum.wall() / res.verify.wall(), ">= 3");
}

// One install under kSpeedLimit: what it costs beyond the time the limit itself takes
// to let the chunks through.
void print_limited(const Run& run) {
  Series s;
  s.add(run);
  const std::uint64_t bytes = reported(run, "bytes_downloaded");
  const double ideal = static_cast<double>(bytes) / kSpeedLimit;
  fmt::print("\ninstall under a speed limit of {:.1f} MB/s (one run)\n", kSpeedLimit / 1e6);
  print_series("engine driver", s, true);
  print_stages(s);
  fmt::print("  {:<34} {:7.2f} s  ({:.1f} MB of chunks)\n", "ideal: chunk bytes / limit", ideal,
             bytes / 1e6);
  fmt::print("  {:<34} {:7.2f} s  (download stage alone {:.2f} s)\n", "overhead: wall - ideal",
             run.wall - ideal, s.stage("downloading") - ideal);
}

fs::path make_work_folder() {
  std::string tmpl = (fs::temp_directory_path() / "morvane-e2e-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) die("mkdtemp");
  return tmpl;
}

}  // namespace

int main(int argc, char** argv) {
  Spawner spawner;  // first, while this process is small
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const Options o = parse_options(argc, argv);
  const fs::path work = make_work_folder();
  WireServer server(work);

  const std::unique_ptr<Releases> releases = release_game(work, o.scale);
  print_releases(*releases);
  Peers peers(*releases, o.driver, spawner, server);
  const bool casync = peers.make_casync_stores();
  if (!casync) fmt::print("casync: not installed, baseline skipped (scripts/setup installs it)\n");

  Results res;
  for (int round = 1; round <= o.rounds; ++round) {
    fmt::print("round {} of {} ...\n", round, o.rounds);
    std::fflush(stdout);
    run_round(peers, casync, res);
  }

  fmt::print("\nmedians of {} rounds; after each wall time the fastest and the slowest round\n",
             o.rounds);
  print_install(*releases, res);
  print_update(*releases, res);
  print_verify(*releases, res);
  print_limited(peers.engine_install(kSpeedLimit));
  fmt::print("\nreports:\n  install {}  update  {}  verify  {}", res.install.last().out,
             res.update.last().out, res.verify.last().out);

  if (o.keep)
    fmt::print("kept {}\n", work.string());
  else
    fs::remove_all(work);
  return 0;
}
