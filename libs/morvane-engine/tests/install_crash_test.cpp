// An install or update ended at the k-th change it makes to the disk, for
// every k of a small release and at random points of a larger one: the next
// run must end ready with the release's exact tree, and the ended run must
// never have lost a recorded file before its replacement was in place, nor
// left a record vouching for content the disk does not hold.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "install_support.h"
#include "quillet-core/hash.h"
#include "temp_dir.h"

extern char** environ;

namespace morvane {
namespace {

namespace fs = std::filesystem;
using release::ReleaseInfo;
using testing_support::random_bytes;
using testing_support::read_tree;
using testing_support::slurp;
using testing_support::text_bytes;
using testing_support::Tree;

struct Exit {
  int code = -1;
  std::string out;
};

// Runs the driver on `game`, ended at the `fault_at`-th change when it is not 0.
Exit run_driver(const fs::path& store, const ReleaseInfo& r, const fs::path& game,
                std::uint64_t fault_at) {
  const fs::path out = game.string() + ".out";
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("MORVANE_FAULT_AT=")) continue;
    env_text.emplace_back(*e);
  }
  if (fault_at != 0) env_text.push_back("MORVANE_FAULT_AT=" + std::to_string(fault_at));
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {MORVANE_INSTALL_DRIVER, store.string(),
                                   (store / r.manifest_file).string(), game.string(),
                                   std::to_string(r.channel.seq)};
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Exit result;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  result.out = slurp(out);
  fs::remove(out);
  return result;
}

std::uint64_t changes_of(const Exit& e) {
  if (e.code != 0 || !e.out.starts_with("ok ")) return 0;
  return std::stoull(e.out.substr(3));
}

// The files of a manifest, path -> content, from the tree it was built from.
struct Version {
  ReleaseInfo info;
  Tree tree;
};

class CrashTest : public ::testing::Test {
 protected:
  testing_support::TempDir tmp;
  fs::path store = tmp / "store";

  Version version(const std::string& v, std::uint64_t seq, Tree tree) {
    release::ReleaseOptions opts;
    opts.seq = seq;
    Version out{testing_support::build_release(tmp.path(), store, v, tree, opts), std::move(tree)};
    return out;
  }

  // A folder holding `from` as a finished install (empty for none).
  fs::path installed(const std::string& name, const Version* from) {
    const fs::path dir = tmp / name;
    fs::create_directories(dir);
    if (from != nullptr) {
      const Exit e = run_driver(store, from->info, dir, 0);
      EXPECT_EQ(e.code, 0) << e.out;
    }
    return dir;
  }

  static void copy_folder(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // What an ended run may leave: every file of the old version still there
  // with its old or new content, unless it is one the new version drops and
  // every new file is already in place; and every record with a digest true.
  static void expect_nothing_lost(const fs::path& game, const Version* from, const Version& to,
                                  const std::string& what) {
    const Tree disk = read_tree(game);
    bool all_new_in_place = true;
    for (const auto& [p, bytes] : to.tree) {
      auto it = disk.find(p);
      all_new_in_place = all_new_in_place && it != disk.end() && it->second == bytes;
    }
    if (from != nullptr) {
      for (const auto& [p, old] : from->tree) {
        auto it = disk.find(p);
        const auto next = to.tree.find(p);
        if (it == disk.end()) {
          EXPECT_TRUE(next == to.tree.end() && all_new_in_place) << what << ": lost " << p;
        } else {
          EXPECT_TRUE(it->second == old || (next != to.tree.end() && it->second == next->second))
              << what << ": " << p << " holds neither version";
        }
      }
    }
    auto state = load_state(long_path(game.string()));
    ASSERT_TRUE(state) << what;
    if (!*state) return;
    for (const auto& [p, rec] : (*state)->files) {
      if (rec.sha256.empty()) continue;
      auto it = disk.find(p);
      ASSERT_NE(it, disk.end()) << what << ": record of missing " << p;
      EXPECT_EQ(quillet::sha256_hex(it->second), rec.sha256) << what << ": record of " << p;
      EXPECT_EQ(it->second.size(), rec.size) << what << ": record of " << p;
    }
  }

  static void expect_installed(const fs::path& game, const Version& v, const std::string& what) {
    EXPECT_EQ(read_tree(game), v.tree) << what;
    auto state = load_state(long_path(game.string()));
    ASSERT_TRUE(state && *state) << what;
    EXPECT_EQ((*state)->phase, quillet::Phase::Ready) << what;
    EXPECT_EQ((*state)->installed_version, v.info.manifest.version) << what;
    std::set<std::string> recorded;
    for (const auto& [p, rec] : (*state)->files) recorded.insert(p);
    std::set<std::string> listed;
    for (const auto& f : v.info.manifest.files) listed.insert(f.path);
    EXPECT_EQ(recorded, listed) << what;
  }

  // Runs `job(k)` for each k, several processes at a time.
  static void for_each_parallel(const std::vector<std::uint64_t>& ks,
                                const std::function<void(std::uint64_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) {
      workers.emplace_back([&] {
        for (std::size_t at; (at = next.fetch_add(1)) < ks.size();) job(ks[at]);
      });
    }
    for (auto& w : workers) w.join();
  }
};

// v1 -> v2 changes one file, keeps one, drops one, adds one and makes an empty one.
std::pair<Tree, Tree> small_versions() {
  Tree v1 = {
      {"Game/bin/game.bin", random_bytes(3000, 1)},
      {"Game/data/keep.txt", text_bytes(900, 2)},
      {"Game/data/old.txt", text_bytes(700, 3)},
  };
  Tree v2 = v1;
  v2.erase("Game/data/old.txt");
  v2["Game/bin/game.bin"].replace(1500, 40, random_bytes(40, 4));
  v2["Game/data/new/added.txt"] = text_bytes(800, 5);
  v2["Game/empty.dat"] = "";
  return {v1, v2};
}

TEST_F(CrashTest, EndedAtEveryChangeOfASmallRelease) {
  auto [t1, t2] = small_versions();
  const Version v1 = version("1.0.0", 1, t1);
  const Version v2 = version("2.0.0", 2, t2);
  struct Scenario {
    const char* name;
    const Version* from;  // what the folder holds before
    const Version* to;    // the run that is ended
    const Version* then;  // the run after it
  };
  const Scenario scenarios[] = {
      {"first install", nullptr, &v1, &v1},
      {"update", &v1, &v2, &v2},
      {"update, then back", &v1, &v2, &v1},
  };
  for (const Scenario& s : scenarios) {
    const fs::path base = installed(std::string("base-") + s.name, s.from);
    const fs::path probe = tmp / "probe";
    copy_folder(base, probe);
    const std::uint64_t n = changes_of(run_driver(store, s.to->info, probe, 0));
    ASSERT_GT(n, 10u) << s.name;
    expect_installed(probe, *s.to, s.name);

    std::vector<std::uint64_t> ks;
    for (std::uint64_t k = 1; k <= n; ++k) ks.push_back(k);
    for_each_parallel(ks, [&](std::uint64_t k) {
      const std::string what = fmt::format("{}, ended at change {} of {}", s.name, k, n);
      const fs::path game = tmp / fmt::format("game-{}", k);
      copy_folder(base, game);
      const Exit ended = run_driver(store, s.to->info, game, k);
      ASSERT_EQ(ended.code, sys::kFaultExitCode) << what << ": " << ended.out;
      expect_nothing_lost(game, s.from, *s.to, what);
      const Exit after = run_driver(store, s.then->info, game, 0);
      ASSERT_EQ(after.code, 0) << what << ": " << after.out;
      expect_installed(game, *s.then, what);
      fs::remove_all(game);
    });
  }
}

// Thirty files in a few folders; v2 changes a third, drops some, adds some.
std::pair<Tree, Tree> larger_versions() {
  std::mt19937_64 rng(7);
  Tree v1, v2;
  for (int i = 0; i < 30; ++i) {
    const std::string path =
        fmt::format("Game/part{}/file{:02}.{}", i % 4, i, i % 3 ? "pak" : "txt");
    const std::size_t size = rng() % 12000;
    v1[path] = i % 3 ? random_bytes(size, rng()) : text_bytes(size, rng());
  }
  v2 = v1;
  int i = 0;
  for (auto it = v2.begin(); it != v2.end(); ++i) {
    if (i % 6 == 0) {
      it = v2.erase(it);
      continue;
    }
    if (i % 3 == 0 && !it->second.empty())
      it->second.replace(it->second.size() / 2, std::min<std::size_t>(it->second.size() / 2, 64),
                         random_bytes(64, rng()));
    ++it;
  }
  for (int j = 0; j < 5; ++j)
    v2[fmt::format("Game/new/added{}.bin", j)] = random_bytes(rng() % 9000, rng());
  return {v1, v2};
}

// Ended once while updating; then either the update is resumed, or the
// channel went back to v1 and that run is ended too before one finishes it.
TEST_F(CrashTest, EndedAtRandomPointsOfALargerRelease) {
  auto [t1, t2] = larger_versions();
  const Version v1 = version("1.0.0", 1, t1);
  const Version v2 = version("2.0.0", 2, t2);
  const fs::path base = installed("base", &v1);
  const fs::path probe = tmp / "probe";
  copy_folder(base, probe);
  const std::uint64_t n = changes_of(run_driver(store, v2.info, probe, 0));
  ASSERT_GT(n, 100u);

  std::mt19937_64 rng(20261219);
  struct Trial {
    std::uint64_t first, second;  // second 0: the update is resumed
  };
  std::vector<Trial> trials;
  for (int i = 0; i < 24; ++i) {
    const std::uint64_t first = 1 + rng() % n;
    trials.push_back({first, i % 2 ? 1 + rng() % n : 0});
  }
  std::vector<std::uint64_t> ids(trials.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  for_each_parallel(ids, [&](std::uint64_t id) {
    const Trial& t = trials[id];
    const std::string what =
        fmt::format("ended at change {} of {}, then at {}", t.first, n, t.second);
    const fs::path game = tmp / fmt::format("game-{}", id);
    copy_folder(base, game);
    ASSERT_EQ(run_driver(store, v2.info, game, t.first).code, sys::kFaultExitCode) << what;
    expect_nothing_lost(game, &v1, v2, what);
    const Version& last = t.second ? v1 : v2;
    if (t.second) {
      const int code = run_driver(store, v1.info, game, t.second).code;
      ASSERT_TRUE(code == sys::kFaultExitCode || code == 0) << what;
    }
    const Exit after = run_driver(store, last.info, game, 0);
    ASSERT_EQ(after.code, 0) << what << ": " << after.out;
    expect_installed(game, last, what);
    fs::remove_all(game);
  });
}

}  // namespace
}  // namespace morvane
