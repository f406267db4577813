#pragma once
// The generated game of the end-to-end benchmark and its two releases: thousands of
// small files, tens of medium ones, three large archives, partly compressible; the
// second version with about a tenth new bytes.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_data.h"
#include "morvane-release/release.h"

namespace e2e {

namespace fs = std::filesystem;

// Runs of text-like bytes (about half compressible) between stretches of noise.
inline std::string make_data(std::size_t n, std::uint64_t seed) {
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

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

using Tree = std::map<std::string, std::string>;  // relative path -> content

inline std::uint64_t tree_bytes(const Tree& t) {
  std::uint64_t n = 0;
  for (const auto& [_, bytes] : t) n += bytes.size();
  return n;
}

// Version 1: `scale` 1.0 gives about 1 GiB.
inline Tree make_v1(double scale) {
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
inline Tree make_v2(const Tree& v1, double scale) {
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

inline void write_tree(const fs::path& dir, const Tree& t) {
  for (const auto& [p, bytes] : t) bench::write_file(dir / p, bytes);
}

// Releases the tree in `in` into the store `out` with the release builder's defaults.
inline morvane::release::ReleaseInfo build(const fs::path& in, const fs::path& out,
                                           const std::string& version, std::uint64_t seq) {
  morvane::release::ReleaseOptions o;
  o.input = in;
  o.output = out;
  o.version = version;
  o.seq = seq;
  o.exe = "VARGA_FIELD/Binaries/Win64/VargaField.exe";
  o.preserve = {"VARGA_FIELD/Saved/**"};
  auto r = morvane::release::build_release(o);
  if (!r) bench::die("release: " + r.error());
  return std::move(r).value();
}

}  // namespace e2e
