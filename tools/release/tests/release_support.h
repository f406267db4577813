#pragma once
// Helpers for reading a built release back in tests.

#include <sodium.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-release/release.h"
#include "temp_dir.h"

namespace morvane::release::testing {

inline std::string random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

inline std::string read(const std::filesystem::path& p) {
  return testing_support::TempDir::read(p);
}

// Base64 text to bytes; none when it is not canonical standard base64.
inline std::optional<std::string> unbase64(std::string_view b64) {
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                        b64.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Whether `sig_text` ("id:BASE64", white space around allowed) is `key_id`'s
// valid signature over `bytes` by the public key of `key_line`.
inline bool signature_verifies(std::string_view bytes, std::string_view sig_text,
                               std::string_view key_line) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    return s;
  };
  sig_text = trim(sig_text);
  const auto kc = key_line.find(':');
  const auto sc = sig_text.find(':');
  if (kc == std::string_view::npos || sc == std::string_view::npos) return false;
  if (key_line.substr(0, kc) != sig_text.substr(0, sc)) return false;
  const auto pk = unbase64(key_line.substr(kc + 1));
  const auto sig = unbase64(sig_text.substr(sc + 1));
  if (!pk || pk->size() != 32 || !sig || sig->size() != 64) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size(),
                                     reinterpret_cast<const unsigned char*>(pk->data())) == 0;
}

// The stored chunk decompressed into a buffer of `s` bytes; none on a zstd error.
inline std::optional<std::string> decode(const std::filesystem::path& out,
                                         const quillet::ChunkRef& c) {
  const std::string stored = read(out / chunk_file(c.h));
  std::string buf(c.s, '\0');
  const std::size_t n = ZSTD_decompress(buf.data(), buf.size(), stored.data(), stored.size());
  if (ZSTD_isError(n)) return std::nullopt;
  buf.resize(n);
  return buf;
}

// The file reassembled from its stored chunks.
inline std::string reassemble(const std::filesystem::path& out, const quillet::FileEntry& f) {
  std::string s;
  for (const auto& c : f.chunks) s += decode(out, c).value_or("<undecodable>");
  return s;
}

}  // namespace morvane::release::testing
