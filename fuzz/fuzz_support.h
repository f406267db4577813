#pragma once
// Shared bits of the fuzz targets. A broken property stops the run with a
// message; libFuzzer then keeps the input that did it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void fail(const char* cond, std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n  %.*s\n", file, line, cond,
               static_cast<int>(what.size()), what.data());
  std::abort();
}

// `text` cut at every '\n'; a last empty piece is dropped.
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// `text` cut at every byte of `seps`, empty pieces kept.
inline std::vector<std::string_view> split(std::string_view text, std::string_view seps) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t at = text.find_first_of(seps);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

}  // namespace fuzz

#define FUZZ_CHECK(cond, what)                                    \
  do {                                                            \
    if (!(cond)) ::fuzz::fail(#cond, (what), __FILE__, __LINE__); \
  } while (0)
