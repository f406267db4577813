// File hashing and chunk decoding on one core, each beside a limit measured in
// the same run:
//   sha256_file   against SHA-256 of the same amount of data already in memory
//                 (EVP in a tight loop over one 1 MiB buffer);
//   decode_chunk  against the zstd command-line tool decoding the same frames,
//                 plus SHA-256 of what it produced: decode_chunk must do both.

#include <openssl/evp.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_data.h"
#include "quillet-core/hash.h"

namespace fs = std::filesystem;

namespace {

using bench::make_data;
using bench::write_file;

// Times one call of f on the steady clock, which setting the system clock cannot move, so a round
// is never measured as negative or skewed.
double seconds_of(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best time of each function; rounds alternate between them so that a change
// in the machine's load falls on all of them alike.
std::vector<double> best_seconds(int rounds, const std::vector<std::function<void()>>& fs) {
  // The start value exceeds any real round, so the first round replaces it; results keep the order
  // of the functions passed in, and the callers index them by that order.
  std::vector<double> best(fs.size(), 1e9);
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t k = 0; k < fs.size(); ++k) best[k] = std::min(best[k], seconds_of(fs[k]));
  }
  return best;
}

// Runs cmd through the shell. Any nonzero status ends the program, so a tool that fails early
// cannot count as a fast round.
void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

// For example, 268435456 bytes in 0.5 s are 256 MiB / 0.5 = 512 MiB/s.
double mib_per_s(double bytes, double seconds) {
  return bytes / 1048576.0 / seconds;
}

}  // namespace

int main() {
  std::string tmpl = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
  // mkdtemp replaces the six X in place, so it needs the string's own writable buffer.
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;

  // ---- sha256_file ----
  const std::size_t file_size = 256u << 20;
  const std::string file_data = make_data(file_size, 1);
  const fs::path file = dir / "big.bin";
  write_file(file, file_data);
  std::string ours_digest;
  (void)quillet::sha256_file(file);  // warm the page cache

  // The limit: the same number of bytes hashed from one 1 MiB buffer in memory.
  const std::size_t block = 1 << 20;
  // The loop below makes 256 updates of this block to reach file_size. That size must stay a
  // multiple of block, or the limit would hash more bytes than the file holds.
  std::string buf = file_data.substr(0, block);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Fetched once, outside the timed code, so that the algorithm lookup is not charged to a round;
  // the decode part uses it again.
  const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  auto file_times = best_seconds(7, {[&] {
                                       auto r = quillet::sha256_file(file);
                                       if (!r) std::exit(1);
                                       // Kept for the check after timing, so the comparison costs
                                       // the measured function nothing.
                                       ours_digest = *r;
                                     },
                                     [&] {
                                       // Starting a new digest resets the context, which lets one
                                       // context serve every round.
                                       EVP_DigestInit_ex(ctx, md, nullptr);
                                       for (std::size_t done = 0; done < file_size; done += block) {
                                         EVP_DigestUpdate(ctx, buf.data(), block);
                                       }
                                       unsigned char d[EVP_MAX_MD_SIZE];
                                       unsigned int n = 0;
                                       EVP_DigestFinal_ex(ctx, d, &n);
                                     }});
  const double file_s = file_times[0], evp_s = file_times[1];
  if (ours_digest != quillet::sha256_hex(file_data)) {
    std::fprintf(stderr, "sha256_file gave a wrong digest\n");
    return 1;
  }
  fs::remove(file);

  fmt::print("sha256_file over a {} MiB file (in the page cache)\n", file_size >> 20);
  fmt::print("  sha256_file:               {:8.0f} MiB/s\n", mib_per_s(file_size, file_s));
  fmt::print("  limit, SHA-256 in memory:  {:8.0f} MiB/s\n", mib_per_s(file_size, evp_s));
  // Both handle the same bytes, so the ratio of speeds is the inverse ratio of times: 0.19 s for
  // the limit and 0.20 s for the file give 0.95.
  fmt::print("  ratio (ours / limit):      {:8.2f}  (goal >= 0.9)\n", evp_s / file_s);

  // ---- decode_chunk ----
  const std::size_t chunk = 1 << 20, chunks = 128;
  std::vector<std::string> frames;
  std::vector<quillet::ChunkRef> refs;
  std::string all_frames;
  std::size_t stored_bytes = 0;
  for (std::size_t i = 0; i < chunks; ++i) {
    std::string data = make_data(chunk, static_cast<unsigned>(i + 2));
    // Room for the worst case, so incompressible data still fits; the string is cut to the real
    // frame length afterwards.
    std::string f(ZSTD_compressBound(data.size()), '\0');
    std::size_t n = ZSTD_compress(f.data(), f.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) return 1;
    f.resize(n);
    stored_bytes += n;
    // Frames laid end to end form a valid zstd file, so one process decodes all 128 and its start
    // weighs little.
    all_frames += f;
    // The digest is that of the uncompressed data, while the last value is the length of the
    // compressed frame.
    refs.push_back({quillet::sha256_hex(data), 0, static_cast<std::uint32_t>(chunk),
                    static_cast<std::uint32_t>(n)});
    frames.push_back(std::move(f));
  }
  const double total = static_cast<double>(chunk * chunks);

  const fs::path zst = dir / "frames.zst";
  write_file(zst, all_frames);
  // Output goes to /dev/null to keep disk writes out of the tool's time.
  const std::string cmd = "zstd -q -d -c '" + zst.string() + "' > /dev/null";
  run(cmd);  // warm up
  // The hashing decode_chunk adds, over the same decompressed bytes.
  std::vector<std::string> plain;
  for (std::size_t i = 0; i < chunks; ++i) {
    // Must use the same seeds as the frames above, so that these are the bytes they decode to.
    plain.push_back(make_data(chunk, static_cast<unsigned>(i + 2)));
  }
  auto chunk_times = best_seconds(
      7, {[&] {
            for (std::size_t i = 0; i < chunks; ++i) {
              auto r = quillet::decode_chunk(frames[i], refs[i], 16777216);
              if (!r) {
                std::fprintf(stderr, "decode failed: %s\n", r.error().display().c_str());
                std::exit(1);
              }
            }
          },
          [&] { run(cmd); },
          [&] {
            for (const auto& p : plain) {
              unsigned char d[EVP_MAX_MD_SIZE];
              unsigned int n = 0;
              // One digest per chunk, as decode_chunk has to make; the result is dropped because
              // only the time matters.
              EVP_Digest(p.data(), p.size(), d, &n, md, nullptr);
            }
          }});
  // Each minimum is taken separately, so the tool and hash times added below may come from
  // different rounds.
  const double decode_s = chunk_times[0], tool_s = chunk_times[1], hash_s = chunk_times[2];
  fs::remove_all(dir);

  fmt::print("decode_chunk over {} frames of {} MiB ({:.1f} MiB stored)\n", chunks, chunk >> 20,
             stored_bytes / 1048576.0);
  fmt::print("  decode_chunk:              {:8.0f} MiB/s\n", mib_per_s(total, decode_s));
  fmt::print("  zstd tool alone:           {:8.0f} MiB/s\n", mib_per_s(total, tool_s));
  fmt::print("  limit, zstd tool + SHA-256:{:8.0f} MiB/s\n", mib_per_s(total, tool_s + hash_s));
  // With 0.10 s for the tool, 0.08 s for hashing and 0.20 s for decode_chunk, this prints 0.90.
  fmt::print("  ratio (ours / limit):      {:8.2f}  (goal >= 0.9)\n", (tool_s + hash_s) / decode_s);
  fmt::print("  ratio (ours / tool alone): {:8.2f}\n", tool_s / decode_s);

  EVP_MD_CTX_free(ctx);
  return 0;
}
