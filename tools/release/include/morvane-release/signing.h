#pragma once
// Ed25519 signing keys for releases: a key pair from a 32-byte seed, its
// trusted-key-list line and detached signature texts.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "quillet-core/result.h"

namespace morvane::release {

using Seed = std::array<std::uint8_t, 32>;

struct KeyPair {
  std::string key_id;
  Seed seed{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};

  // "key_id:BASE64" of the public key, as a key list holds it (no line break).
  std::string key_line() const;
  // "key_id:BASE64" of the signature over exactly `bytes` (no line break).
  std::string sign(std::string_view bytes) const;
  // The same signature, but naming another key id.
  std::string sign_as(std::string_view key_id, std::string_view bytes) const;
};

KeyPair key_from_seed(const Seed& seed, std::string key_id);

// A key pair from a fixed seed; `variant` picks one of several distinct keys.
KeyPair test_key(std::string key_id = "k1", std::uint8_t variant = 0);

// A seed written as 64 hexadecimal digits (white space around them allowed).
quillet::Result<Seed, std::string> parse_seed_hex(std::string_view text);
// A seed file: 64 hexadecimal digits, or exactly 32 raw bytes.
quillet::Result<Seed, std::string> read_seed_file(const std::filesystem::path& path);

// Standard base64 with padding.
std::string base64(const std::uint8_t* data, std::size_t n);

}  // namespace morvane::release
