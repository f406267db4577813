// Hostile input, end to end: each row is one attack by the content service, a status
// document or an edited state file, run through the engine against the loopback
// server, and what must come of it. Whatever the attack, nothing outside the install
// folder changes; the install folder is either left as it was or left so that a later
// run against an honest server ends ready with the right files.

#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_engine.h"
#include "morvane-engine/download.h"
#include "morvane-engine/engine.h"
#include "morvane-engine/error.h"
#include "morvane-engine/fetch.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/install.h"
#include "morvane-engine/status_fetch.h"
#include "morvane-engine/uninstall.h"
#include "morvane-release/release.h"
#include "morvane-release/writers.h"
#include "morvane-testserver/test_server.h"
#include "quillet-core/formats.h"
#include "quillet-core/hash.h"
#include "temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testserver::Answer;
using testserver::BodyMode;
using testserver::RangeMode;

std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string read(const fs::path& p) {
  return testing_support::TempDir::read(p);
}

// Every entry below `root` ("/"-separated relative path) with what it is: a file's
// digest, a folder, or a link's target. Links are never followed.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot(const fs::path& root) {
  Snapshot s;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return s;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto rel = it->path().lexically_relative(root).generic_string();
    const auto st = it->symlink_status();
    if (fs::is_symlink(st))
      s[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st))
      s[rel] = "folder";
    else if (fs::is_regular_file(st))
      s[rel] = "file " + quillet::sha256_hex(read(it->path()));
    else
      s[rel] = "other";
  }
  return s;
}

// The entries of `s` for which `keep` holds.
Snapshot filtered(const Snapshot& s, const std::function<bool(const std::string&)>& keep) {
  Snapshot out;
  for (const auto& [k, v] : s)
    if (keep(k)) out.emplace(k, v);
  return out;
}

bool under(const std::string& rel, std::string_view dir) {
  return rel == dir || (rel.size() > dir.size() && rel.starts_with(dir) && rel[dir.size()] == '/');
}

// A link that a row plants inside the install folder, pointing out of it.
constexpr std::string_view kPlantedLink = "VARGA_FIELD/out";

// The game's own files: the install folder without its service folder and the planted link.
Snapshot game_tree(const fs::path& game) {
  return filtered(snapshot(game), [](const std::string& rel) {
    return !under(rel, ".morvane") && !under(rel, kPlantedLink);
  });
}

// A stored chunk of `cs` bytes that is a valid zstd stream of `s` + 1 bytes: one frame of
// zeros, padded to length with a skippable frame.
std::string overlong_frame(const quillet::ChunkRef& c) {
  const std::string content(c.s + 1, '\0');
  std::string frame(ZSTD_compressBound(content.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), content.data(), content.size(), 3));
  const std::size_t pad = c.cs - frame.size();
  EXPECT_GE(pad, 8u) << "room for a skippable frame";
  const std::uint32_t magic = 0x184D2A50, len = static_cast<std::uint32_t>(pad - 8);
  for (std::uint32_t v : {magic, len})
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  frame.append(len, 'p');
  return frame;
}

// What a row runs once its attack is in place.
enum class Act {
  Install,             // channel, manifest, install pipeline
  Uninstall,           // remove_installation, saves kept
  UninstallWithSaves,  // remove_installation, saves removed too
  Status,              // fetch_server_status of "status/eu.json"
};

// What the install folder must look like afterwards.
enum class After {
  Unchanged,  // the game's files and the state file exactly as before the attack
  Resumable,  // a later run against the honest server ends ready with the right files
  Installed,  // the run itself succeeded: ready with the files of version 2.0.0
  Removed,    // no state file is left
};

// The downloads' clock, whose waits jump ahead instead of passing, so that a chunk that
// exhausts its retries does not hold the table for their back-off. The client's own
// time-outs stay real.
class SkippingClock final : public morvane::Clock {
 public:
  time_point now() const override { return Steady::now() + skipped(); }
  std::chrono::system_clock::time_point wall() const override {
    return std::chrono::system_clock::now() + skipped();
  }
  void sleep(duration d) const override {
    skipped_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  }

 private:
  std::chrono::nanoseconds skipped() const { return std::chrono::nanoseconds(skipped_.load()); }
  mutable std::atomic<std::int64_t> skipped_{0};
};

class HostileTest;

// A row names what sets it apart; the rest is the common case.
struct Row {
  const char* name;
  // Version 1.0.0 (seq 5) installed honestly before the attack; else an empty folder.
  bool installed_first = true;
  std::function<void(HostileTest&)> attack;
  Act act = Act::Install;
  const char* code;         // the error code of the run; "" for success (Status rows: none)
  const char* detail = "";  // a part of the error's text
  After after = After::Unchanged;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name;
}

constexpr const char* kSandboxCanaries[][2] = {
    {"canary.txt", "the player's file next to the game"},
    {"evil.dll", "a file one level above the game"},
    {"outside/keep.txt", "a file in a sibling folder"},
    {"outside/abs.txt", "a file named by an absolute path"},
    {"game2/keep.txt", "a folder whose name begins with the game's"},
};

class HostileTest : public testing_support::LoopbackEngineOn<::testing::TestWithParam<Row>> {
 public:
  using LoopbackEngineOn::dir;  // the rows write their attacks there
  fs::path sandbox = dir / "sandbox";
  fs::path game = sandbox / "game";
  testserver::Server server{testserver::Options{.tls = true}};
  testserver::Server other;  // another origin, plain http
  release::ReleaseInfo v1, v2;
  release::KeyPair key = release::test_key();
  int attacks = 0;
  SkippingClock download_clock;
  InstallOps install_ops = [this] {
    InstallOps ops = InstallOps::system();
    ops.download = [this](const Engine& e, std::span<const quillet::ChunkRef> chunks,
                          std::uint32_t max_chunk) {
      return download_missing_chunks(e, chunks, max_chunk, download_clock);
    };
    return ops;
  }();

  // Honest answers on a loaded machine never come near it.
  static constexpr auto kIdleTimeout = 10000ms;

  // For engines built from now on.
  void set_idle_timeout(std::chrono::milliseconds read) {
    net.read = read;
    net.apply();
  }

  void SetUp() override {
    net = {.connect = 5000ms, .read = kIdleTimeout, .loopback_names = {"content.test"}};
    trusted_key = key.key_line();
    LoopbackEngineOn::SetUp();

    for (const auto& [rel, text] : kSandboxCanaries) dir.write(std::string("sandbox/") + rel, text);
    fs::create_directories(game);

    dir.write("in-1/Game.exe", random_bytes(6000, 1));
    dir.write("in-1/VARGA_FIELD/data.pak", random_bytes(40000, 2));
    dir.write("in-1/VARGA_FIELD/old.txt", "only in 1.0.0");
    std::string data2 = random_bytes(40000, 2);
    data2.replace(20000, 3000, random_bytes(3000, 3));
    dir.write("in-2/Game.exe", random_bytes(6500, 4));
    dir.write("in-2/VARGA_FIELD/data.pak", data2);
    dir.write("in-2/VARGA_FIELD/new.bin", random_bytes(12000, 5));
    v1 = build("1.0.0", 5, "in-1", "srv-1");
    v2 = build("2.0.0", 6, "in-2", "srv-2");
    serve(dir / "srv-1");
  }

  std::string url(std::string_view rel) const {
    return server.url("/launcher/" + std::string(rel), "content.test");
  }

  // A release of one of the input folders into one output folder.
  release::ReleaseInfo build(const std::string& version, std::uint64_t seq, const char* input,
                             const std::string& output,
                             const std::function<void(release::ReleaseOptions&)>& edit = {}) {
    release::ReleaseOptions o;
    o.input = dir / input;
    o.output = dir / output;
    o.version = version;
    o.seq = seq;
    o.chunking = {256, 1024, 4096};
    o.threads = 2;
    o.exe = "Game.exe";
    o.published_at = "2026-01-01T00:00:00Z";
    o.servers = {{"eu", "Europe", "eu.example:7777", "status/eu.json"}};
    o.launch_profiles = {{"vps", "VPS", "eu", {}}};
    if (edit) edit(o);
    auto r = release::build_release(o);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? std::move(r).value() : release::ReleaseInfo{};
  }

  // Version 2.0.0 built with `edit`, served over the honest one.
  release::ReleaseInfo attack_release(const std::function<void(release::ReleaseOptions&)>& edit,
                                      std::uint64_t seq = 6) {
    const std::string out = "srv-attack-" + std::to_string(++attacks);
    auto info = build("2.0.0", seq, "in-2", out, edit);
    serve(dir / out);
    return info;
  }

  // Every file of an output folder, at its place below the base URL.
  void serve(const fs::path& out) {
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file())
        put(fs::relative(e.path(), out).generic_string(), Answer::ok(read(e.path())));
  }
  void put(const std::string& rel, Answer a) {
    a.range = RangeMode::Honour;
    server.set_default("/launcher/" + rel, std::move(a));
  }

  // A channel file of our own, signed with the release key.
  void publish_channel(const quillet::Channel& c) {
    const std::string bytes = release::channel_json(c);
    put("channels/test.json", Answer::ok(bytes));
    put("channels/test.json.sig", Answer::ok(key.sign(bytes) + "\n"));
  }
  // A manifest of our own at `rel`, signed, with a channel of version 2.0.0 naming it.
  void publish_manifest(const quillet::Manifest& m, const std::string& rel = "manifests/x.json") {
    const std::string bytes = release::manifest_json(m);
    put(rel, Answer::ok(bytes));
    put(rel + ".sig", Answer::ok(key.sign(bytes) + "\n"));
    quillet::Channel c = v2.channel;
    c.manifest = rel;
    c.manifest_sha256 = quillet::sha256_hex(bytes);
    publish_channel(c);
  }

  const quillet::FileEntry& v2_file(std::string_view path) const {
    for (const auto& f : v2.manifest.files)
      if (f.path == path) return f;
    ADD_FAILURE() << "no file " << path;
    return v2.manifest.files.front();
  }
  // The first chunk of a file that only 2.0.0 has, so the update must download it.
  const quillet::ChunkRef& new_chunk() const {
    return v2_file("VARGA_FIELD/new.bin").chunks.front();
  }

  EngineRef engine() { return make_engine(url(""), game); }

  // The way the launcher installs: the channel, the manifest it names, the pipeline.
  CmdStatus install() {
    auto e = engine();
    if (!e) return quillet::fail(CmdError("E_OTHER", "no engine"));
    // Retries of a bad signature need no real wait here.
    auto ch = fetch_channel(*e, download_clock);
    if (!ch) return quillet::fail(ch.error());
    auto manifest = load_version_manifest(*e, ch->channel);
    if (!manifest) return quillet::fail(manifest.error());
    auto report = install_version_task(e, ch->channel, *manifest, install_ops);
    if (!report) return quillet::fail(report.error());
    return {};
  }

  std::optional<quillet::State> state() const {
    auto s = load_state(long_path(game.string()));
    EXPECT_TRUE(s) << s.error().display();
    return s ? *s : std::nullopt;
  }

  // Ready with the files of 2.0.0, nothing else among the game's files.
  void expect_ready_with_version_2() const {
    auto s = state();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->phase, quillet::Phase::Ready);
    EXPECT_EQ(s->installed_version, "2.0.0");
    EXPECT_EQ(s->target_version, std::nullopt);
    EXPECT_EQ(s->seen_seq, 6u);
    for (const auto& f : v2.manifest.files) {
      const auto it = s->files.find(f.path);
      ASSERT_NE(it, s->files.end()) << f.path;
      EXPECT_EQ(it->second.size, f.size) << f.path;
      EXPECT_EQ(it->second.sha256, f.sha256) << f.path;
    }
    EXPECT_EQ(game_tree(game), snapshot(dir / "in-2"));
  }
};

// ---- the rows ----

// Version 2.0.0 with one fault switch of the release builder.
std::function<void(HostileTest&)> faulty(std::function<void(release::Faults&)> f) {
  return
      [f](HostileTest& t) { t.attack_release([&](release::ReleaseOptions& o) { f(o.faults); }); };
}

// Version 2.0.0 whose manifest lists one more (empty) file at `path`.
std::function<void(HostileTest&)> extra_path(std::string path) {
  return faulty([path](release::Faults& f) { f.hostile_paths = {path}; });
}

// Version 2.0.0 whose manifest is changed by `edit` and signed again.
std::function<void(HostileTest&)> manifest_edit(std::function<void(quillet::Manifest&)> edit) {
  return [edit](HostileTest& t) {
    quillet::Manifest m = t.v2.manifest;
    edit(m);
    t.publish_manifest(m);
  };
}

// A channel of version 2.0.0 changed by `edit` and signed again.
std::function<void(HostileTest&)> channel_edit(std::function<void(quillet::Channel&)> edit) {
  return [edit](HostileTest& t) {
    quillet::Channel c = t.v2.channel;
    edit(c);
    t.publish_channel(c);
  };
}

// The chunk that 2.0.0 must download answered by `answer`.
std::function<void(HostileTest&)> chunk_answer(std::function<Answer(HostileTest&)> answer) {
  return [answer](HostileTest& t) { t.put(release::chunk_file(t.new_chunk().h), answer(t)); };
}

// The state file with more recorded paths, each naming something outside the folder.
void edit_state_outward(HostileTest& t) {
  const auto root = long_path(t.game.string());
  auto s = load_state(root);
  ASSERT_TRUE(s && *s);
  quillet::State st = **s;
  const quillet::FileState any{13, 0, std::string(64, '0')};
  for (std::string p : {"../canary.txt", "VARGA_FIELD/../../evil.dll", "..\\outside\\keep.txt",
                        "../game2/keep.txt", "./../canary.txt"})
    st.files[p] = any;
  st.files[(t.sandbox / "outside/abs.txt").string()] = any;
  // A link planted inside the folder, pointing out of it, and a recorded path through it.
  fs::create_symlink(t.sandbox / "outside", t.game / kPlantedLink);
  st.files[std::string(kPlantedLink) + "/keep.txt"] = any;
  ASSERT_TRUE(save_state(root, st));
}

// `body`, one byte at a time, each after a pause longer than the client's idle time-out,
// which is made short for the attack.
Answer trickle_forever(HostileTest& t, std::string body) {
  t.set_idle_timeout(1000ms);
  Answer a = Answer::ok(std::move(body));
  a.trickle_interval = 3000ms;
  a.close = true;
  return a;
}

const Row kRows[] = {
    // Signatures, digests, versions and the rollback floor.
    {.name = "channel_unknown_key",
     .attack = faulty([](release::Faults& f) { f.unknown_key = release::Docs::channel; }),
     .code = "E_SIG_KEY"},
    {.name = "channel_bad_signature",
     .attack = faulty([](release::Faults& f) { f.bad_signature = release::Docs::channel; }),
     .code = "E_SIG"},
    {.name = "channel_changed_after_signing",
     .attack = faulty([](release::Faults& f) { f.changed_after_signing = release::Docs::channel; }),
     .code = "E_SIG"},
    {.name = "manifest_unknown_key",
     .attack = faulty([](release::Faults& f) { f.unknown_key = release::Docs::manifest; }),
     .code = "E_SIG_KEY"},
    {.name = "manifest_bad_signature",
     .attack = faulty([](release::Faults& f) { f.bad_signature = release::Docs::manifest; }),
     .code = "E_SIG"},
    {.name = "manifest_changed_after_signing",
     .attack =
         faulty([](release::Faults& f) { f.changed_after_signing = release::Docs::manifest; }),
     .code = "E_SIG"},
    {.name = "manifest_digest_not_the_channels",
     .attack = faulty([](release::Faults& f) { f.wrong_manifest_digest = true; }),
     .code = "E_MANIFEST",
     .detail = "sha256"},
    {.name = "manifest_of_another_version_at_its_place",
     .attack =
         [](HostileTest& t) {
           t.put(t.v2.manifest_file, Answer::ok(read(t.dir / "srv-1" / t.v1.manifest_file)));
           t.put(t.v2.manifest_file + ".sig",
                 Answer::ok(read(t.dir / "srv-1" / (t.v1.manifest_file + ".sig"))));
         },
     .code = "E_MANIFEST",
     .detail = "sha256"},
    {.name = "manifest_of_another_version_by_digest",
     .attack =
         [](HostileTest& t) {
           quillet::Channel c = t.v2.channel;
           c.manifest = t.v1.manifest_file;
           c.manifest_sha256 = t.v1.manifest_sha256;
           t.publish_channel(c);
         },
     .code = "E_MANIFEST",
     .detail = "1.0.0"},
    {.name = "channel_below_the_installed_floor",
     .attack = [](HostileTest& t) { t.attack_release({}, 4); },
     .code = "E_SEQ"},

    // Channel references that leave the base or the cache.
    {.name = "channel_manifest_escapes",
     .attack = channel_edit([](quillet::Channel& c) { c.manifest = "../../outside/keep.txt"; }),
     .code = "E_PATH"},
    {.name = "channel_manifest_absolute",
     .attack = channel_edit([](quillet::Channel& c) { c.manifest = "/etc/passwd"; }),
     .code = "E_PATH"},
    {.name = "channel_manifest_escaped_dots",
     .attack =
         channel_edit([](quillet::Channel& c) { c.manifest = "manifests/%2e%2e/%2e%2e/x.json"; }),
     .code = "E_CHANNEL"},
    {.name = "channel_version_escapes_the_cache",
     .attack = channel_edit([](quillet::Channel& c) { c.version = "../../../evil"; }),
     .code = "E_CHANNEL"},

    // Manifest paths that escape the folder or collide.
    {.name = "path_parent", .attack = extra_path("../evil.dll"), .code = "E_PATH"},
    {.name = "path_parent_deeper",
     .attack = extra_path("VARGA_FIELD/../../evil.dll"),
     .code = "E_PATH"},
    {.name = "path_absolute",
     .attack = [](HostileTest& t) { extra_path((t.sandbox / "outside/abs.txt").string())(t); },
     .code = "E_PATH"},
    {.name = "path_drive_letter", .attack = extra_path("C:/Windows/evil.dll"), .code = "E_PATH"},
    {.name = "path_drive_relative", .attack = extra_path("C:evil.dll"), .code = "E_PATH"},
    {.name = "path_backslashes",
     .attack = extra_path("VARGA_FIELD\\..\\..\\evil.dll"),
     .code = "E_PATH"},
    {.name = "path_unc", .attack = extra_path("\\\\host\\share\\evil.dll"), .code = "E_PATH"},
    {.name = "path_device_name", .attack = extra_path("VARGA_FIELD/con.txt"), .code = "E_PATH"},
    {.name = "path_device_folder", .attack = extra_path("AUX/x.bin"), .code = "E_PATH"},
    {.name = "path_service_folder", .attack = extra_path(".morvane/state.json"), .code = "E_PATH"},
    {.name = "path_service_folder_other_case",
     .attack = extra_path(".MorVane/chunks/x"),
     .code = "E_PATH"},
    {.name = "path_temporary_suffix",
     .attack = extra_path("Game.exe.morvane-new"),
     .code = "E_PATH"},
    {.name = "path_differs_only_in_case",
     .attack = extra_path("game.EXE"),
     .code = "E_MANIFEST",
     .detail = "game.EXE"},
    {.name = "path_differs_only_in_case_cyrillic",
     .attack =
         [](HostileTest& t) {
           t.attack_release([](release::ReleaseOptions& o) {
             o.faults.hostile_paths = {"VARGA_FIELD/Сохранение.dat", "VARGA_FIELD/сохранение.DAT"};
           });
         },
     .code = "E_MANIFEST",
     .detail = "сохранение.DAT"},
    {.name = "path_too_long",
     .attack = extra_path(std::string(1021, 'a') + "/b.c"),
     .code = "E_PATH"},
    {.name = "path_too_long_for_the_disk",
     .attack = extra_path("VARGA_FIELD/" + std::string(300, 'a')),
     .code = "E_IO",
     .after = After::Resumable},
    {.name = "chunk_stored_sizes_at_their_largest",
     .attack = manifest_edit([](quillet::Manifest& m) {
       for (auto& f : m.files)
         if (f.path == "VARGA_FIELD/new.bin")
           f.chunks[0].cs = f.chunks[1].cs = std::numeric_limits<std::uint32_t>::max();
     }),
     .code = "E_MANIFEST"},
    {.name = "launch_exe_escapes",
     .attack = manifest_edit([](quillet::Manifest& m) { m.launch.exe = "../evil.dll"; }),
     .code = "E_PATH"},
    {.name = "working_dir_escapes",
     .attack =
         manifest_edit([](quillet::Manifest& m) { m.launch.working_dir = "VARGA_FIELD/../.."; }),
     .code = "E_PATH"},
    {.name = "chunk_base_escapes",
     .attack = manifest_edit([](quillet::Manifest& m) { m.chunk_base = "../../"; }),
     .code = "E_PATH"},

    // Chunks.
    {.name = "chunk_hash_wrong",
     .attack = faulty([](release::Faults& f) { f.damage_chunk_of = "VARGA_FIELD/new.bin"; }),
     .code = "E_DOWNLOAD",
     .detail = "[E_CHUNK]",
     .after = After::Resumable},
    {.name = "chunk_decodes_shorter",
     .attack = faulty([](release::Faults& f) { f.short_chunk_of = "VARGA_FIELD/new.bin"; }),
     .code = "E_DOWNLOAD",
     .detail = "[E_CHUNK]",
     .after = After::Resumable},
    {.name = "chunk_decodes_longer",
     .attack =
         chunk_answer([](HostileTest& t) { return Answer::ok(overlong_frame(t.new_chunk())); }),
     .code = "E_DOWNLOAD",
     .detail = "[E_CHUNK]",
     .after = After::Resumable},
    {.name = "chunk_served_endlessly",
     .attack = chunk_answer([](HostileTest&) {
       Answer a;
       a.mode = BodyMode::Endless;
       return a;
     }),
     .code = "E_DOWNLOAD",
     .detail = "[E_HTTP]",
     .after = After::Resumable},
    {.name = "chunk_trickles_forever",
     .attack = chunk_answer([](HostileTest& t) {
       return trickle_forever(t, read(t.dir / "srv-2" / release::chunk_file(t.new_chunk().h)));
     }),
     .code = "E_DOWNLOAD",
     .detail = "[E_TIMEOUT]",
     .after = After::Resumable},
    {.name = "chunk_redirect_to_another_host",
     .attack = chunk_answer([](HostileTest& t) {
       return Answer::redirect(
           t.server.url("/launcher/" + release::chunk_file(t.new_chunk().h), "127.0.0.1"));
     }),
     .code = "E_DOWNLOAD",
     .detail = "[E_HTTP]",
     .after = After::Resumable},
    {.name = "chunk_redirect_to_plain_http",
     .attack = chunk_answer([](HostileTest& t) {
       t.other.set_default(
           "/c", Answer::ok(read(t.dir / "srv-2" / release::chunk_file(t.new_chunk().h))));
       return Answer::redirect(t.other.url("/c", "content.test"));
     }),
     .code = "E_DOWNLOAD",
     .detail = "[E_NET]",
     .after = After::Resumable},
    {.name = "manifest_redirect_to_another_host",
     .attack =
         [](HostileTest& t) {
           t.put(t.v2.manifest_file,
                 Answer::redirect(t.server.url("/launcher/" + t.v2.manifest_file, "localhost")));
         },
     .code = "E_HTTP"},
    {.name = "manifest_redirect_to_plain_http",
     .attack =
         [](HostileTest& t) {
           t.other.set_default("/m", Answer::ok(read(t.dir / "srv-2" / t.v2.manifest_file)));
           t.put(t.v2.manifest_file, Answer::redirect(t.other.url("/m", "content.test")));
         },
     .code = "E_NET"},

    // Status documents: never a status, never a crash.
    {.name = "status_huge",
     .installed_first = false,
     .attack =
         [](HostileTest& t) {
           t.put("status/eu.json",
                 Answer::ok(R"({"schema":1,"server_id":"eu","online":true,"pad":")" +
                            std::string(kMaxDocumentBytes, 'x') + "\"}"));
         },
     .act = Act::Status,
     .code = nullptr},
    {.name = "status_deeply_nested",
     .installed_first = false,
     .attack =
         [](HostileTest& t) {
           t.put("status/eu.json",
                 Answer::ok(std::string(1'000'000, '[') + std::string(1'000'000, ']')));
         },
     .act = Act::Status,
     .code = nullptr},
    {.name = "status_deeply_nested_in_an_unknown_member",
     .installed_first = false,
     .attack =
         [](HostileTest& t) {
           t.put("status/eu.json",
                 Answer::ok(R"({"schema":1,"server_id":"eu","online":true,"x":)" +
                            std::string(100'000, '{') + std::string(100'000, '}') + "}"));
         },
     .act = Act::Status,
     .code = nullptr},
    {.name = "status_not_json",
     .installed_first = false,
     .attack =
         [](HostileTest& t) { t.put("status/eu.json", Answer::ok(random_bytes(100'000, 9))); },
     .act = Act::Status,
     .code = nullptr},
    {.name = "status_trickles_forever",
     .installed_first = false,
     .attack =
         [](HostileTest& t) {
           t.put("status/eu.json",
                 trickle_forever(t, R"({"schema":1,"server_id":"eu","online":true})"));
         },
     .act = Act::Status,
     .code = nullptr},

    // A state file edited to record paths outside the folder.
    {.name = "state_outward_then_update",
     .attack = edit_state_outward,
     .code = "",
     .after = After::Installed},
    {.name = "state_outward_then_uninstall",
     .attack = edit_state_outward,
     .act = Act::Uninstall,
     .code = "",
     .after = After::Removed},
    {.name = "state_outward_then_uninstall_with_saves",
     .attack = edit_state_outward,
     .act = Act::UninstallWithSaves,
     .code = "",
     .after = After::Removed},
};

TEST_P(HostileTest, Attack) {
  const Row& row = GetParam();
  if (row.installed_first) {
    auto r = install();
    ASSERT_TRUE(r) << r.error().display();
    auto s = state();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->installed_version, "1.0.0");
    ASSERT_EQ(s->seen_seq, 5u);
  }
  serve(dir / "srv-2");  // the update the attacks are made on
  const Snapshot before = snapshot(sandbox);
  const Snapshot game_before = game_tree(game);
  const std::string state_before = read(state_path(long_path(game.string())));

  row.attack(*this);
  if (HasFatalFailure()) return;

  std::optional<CmdError> error;
  switch (row.act) {
    case Act::Install: {
      auto r = install();
      if (!r) error = r.error();
      break;
    }
    case Act::Uninstall:
    case Act::UninstallWithSaves: {
      auto r = remove_installation(game.string(), row.act == Act::UninstallWithSaves);
      if (!r) error = r.error();
      break;
    }
    case Act::Status: {
      auto e = engine();
      ASSERT_TRUE(e);
      auto u = e->url("status/eu.json");
      ASSERT_TRUE(u);
      EXPECT_EQ(fetch_server_status(*e, *u, 2000ms), std::nullopt);
      break;
    }
  }
  if (row.code != nullptr) {
    if (row.code[0] == '\0') {
      EXPECT_FALSE(error) << error->display();
    } else {
      ASSERT_TRUE(error) << "the attack went through";
      EXPECT_EQ(error->code, row.code) << error->display();
      EXPECT_NE(error->display().find(row.detail), std::string::npos) << error->display();
    }
  }

  EXPECT_EQ(filtered(snapshot(sandbox), [](const std::string& p) { return !under(p, "game"); }),
            filtered(before, [](const std::string& p) { return !under(p, "game"); }))
      << "nothing outside the install folder changes";
  EXPECT_TRUE(other.requests().empty()) << "no request leaves the content service";

  switch (row.after) {
    case After::Unchanged:
      EXPECT_EQ(game_tree(game), game_before);
      EXPECT_FALSE(fs::exists(manifests_dir(long_path(game.string())) / "2.0.0.json"))
          << "a refused manifest is never cached";
      EXPECT_EQ(read(state_path(long_path(game.string()))), state_before);
      break;
    case After::Resumable: {
      set_idle_timeout(kIdleTimeout);
      serve(dir / "srv-2");
      auto r = install();
      ASSERT_TRUE(r) << r.error().display();
      expect_ready_with_version_2();
      break;
    }
    case After::Installed:
      expect_ready_with_version_2();
      break;
    case After::Removed:
      EXPECT_FALSE(state_exists(long_path(game.string())));
      for (const auto& f : v1.manifest.files)
        EXPECT_FALSE(fs::exists(fs::symlink_status(game / f.path))) << f.path;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return i.param.name; });

}  // namespace
}  // namespace morvane
