#pragma once
// Generated content and file writing shared by the benchmark programs.

#include <errno.h>  // program_invocation_short_name

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace bench {

// Prints why, after the program's name, and ends the program.
[[noreturn]] inline void die(std::string_view why) {
  std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, static_cast<int>(why.size()),
               why.data());
  std::exit(1);
}

// Roughly the mix of a game's packed files: runs of structured text-like
// bytes between stretches that do not compress.
inline std::string make_data(std::size_t n, std::uint64_t seed) {
  std::string s(n, '\0');
  std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const bool noisy = ((i >> 14) % 4) == 0;
    s[i] = noisy ? static_cast<char>(x) : "etaoin shrdlu,.\n"[x & 15];
  }
  return s;
}

// Writes `bytes` to `p`, creating its folders; a failure ends the program.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", p.c_str());
    std::exit(1);
  }
}

}  // namespace bench
