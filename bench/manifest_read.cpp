// Reading a manifest of 100,000 files: the strict pull reader against a
// document-tree parse of the same bytes (nlohmann-json), in the same run.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "quillet-core/formats.h"

namespace {

// Uses the low four bits of a fresh draw for each character, so one digest advances the generator
// 64 times.
std::string hex64(std::mt19937_64& rng) {
  static const char* digits = "0123456789abcdef";
  std::string s(64, '0');
  for (auto& c : s) c = digits[rng() & 15];
  return s;
}

// The fixed seed makes the document identical from run to run, so timings can be compared. Adding
// or reordering draws changes everything generated after them.
std::string make_manifest(std::size_t files) {
  std::mt19937_64 rng(42);
  std::string out =
      R"({"schema":1,"product":"morvane","version":"1.4.0","build":{"source":"ci","built_at":"2026-01-01T00:00:00Z","ue":"5.3","config":"Shipping","platform":"Win64"},)"
      R"("chunking":{"algo":"fastcdc","min":262144,"avg":1048576,"max":4194304,"hash":"sha256","compression":"zstd"},)"
      R"("chunk_base":"chunks","mirrors":[],"launch":{"exe":"VARGA_FIELD/Binaries/Win64/Game.exe","working_dir":""},)"
      R"("preserve":["VARGA_FIELD/Saved/**"],"total_size":0,"files":[)";
  for (std::size_t i = 0; i < files; ++i) {
    if (i) out += ',';
    std::size_t nchunks = 1 + rng() % 3;
    // Running offset: chunks of 1000 and 2500 bytes get offsets 0 and 1000, and the 3500 left at
    // the end becomes the file's size, so chunks tile the file without gaps.
    std::uint64_t off = 0;
    std::string chunks;
    for (std::size_t k = 0; k < nchunks; ++k) {
      std::uint32_t s = 1000 + static_cast<std::uint32_t>(rng() % 1000000);
      if (k) chunks += ',';
      chunks += fmt::format(R"({{"h":"{}","o":{},"s":{},"cs":{}}})", hex64(rng), off, s, s / 2 + 1);
      off += s;
    }
    // Doubled braces are fmt's escape for literal ones. The index in the file name keeps paths
    // unique although only 97 folders are used.
    out += fmt::format(
        R"({{"path":"VARGA_FIELD/Content/Paks/folder{}/file_{}.uasset","size":{},"sha256":"{}","exec":false,"chunks":[{}]}})",
        i % 97, i, off, hex64(rng), chunks);
  }
  out += "]}";
  return out;
}

// Keeps the fastest round, since interference from other work mostly adds time.
template <class F>
double best_seconds(int rounds, F&& f) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

}  // namespace

int main() {
  const std::string doc = make_manifest(100000);
  std::size_t files = 0;
  double ours = best_seconds(5, [&] {
    // The result is local to the lambda, so freeing it is timed too, as it is for the tree below.
    auto m = quillet::Manifest::deserialize(doc);
    if (!m) {
      std::fprintf(stderr, "read failed: %s\n", m.error().to_string().c_str());
      std::exit(1);
    }
    files = m->files.size();
  });
  std::size_t dom_files = 0;
  double dom = best_seconds(5, [&] {
    auto j = nlohmann::json::parse(doc);
    dom_files = j["files"].size();
  });
  // Both readers must find the same number of files, or no timings are printed.
  if (files != dom_files) return 1;
  fmt::print("manifest of {} files, {:.1f} MiB\n", files, doc.size() / 1048576.0);
  fmt::print("  strict reader into records: {:8.1f} ms\n", ours * 1000);
  fmt::print("  baseline DOM parse:         {:8.1f} ms\n", dom * 1000);
  fmt::print("  ratio (baseline / ours):    {:8.2f}x  (goal >= 3)\n", dom / ours);
  return 0;
}
