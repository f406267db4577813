/*
 * Turns key seeds into Ed25519 key pairs through libsodium and signs bytes with them. A seed comes
 * from a file, from hexadecimal text or from a fixed test formula, and key_from_seed expands it
 * into the public and secret keys. Public keys and signatures both leave as text, an id, a colon
 * and base64.
 */
#include "morvane-release/signing.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace morvane::release {

namespace {

void init_sodium() {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure. The static makes the call happen once, even with several threads.
  static const bool ok = sodium_init() >= 0;
  if (!ok) std::abort();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::string base64(const std::uint8_t* data, std::size_t n) {
  init_sodium();
  // The encoded length counts the NUL: 32 bytes give 45, of which 44 characters are kept.
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string KeyPair::key_line() const {
  return key_id + ":" + base64(public_key.data(), public_key.size());
}

std::string KeyPair::sign(std::string_view bytes) const {
  return sign_as(key_id, bytes);
}

// The id is only a label in front of the result; the signature covers bytes alone.
std::string KeyPair::sign_as(std::string_view id, std::string_view bytes) const {
  init_sodium();
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), secret_key.data());
  return std::string(id) + ":" + base64(sig.data(), sig.size());
}

KeyPair key_from_seed(const Seed& seed, std::string key_id) {
  init_sodium();
  KeyPair k;
  k.key_id = std::move(key_id);
  k.seed = seed;
  crypto_sign_seed_keypair(k.public_key.data(), k.secret_key.data(), seed.data());
  return k;
}

KeyPair test_key(std::string key_id, std::uint8_t variant) {
  Seed seed{};
  // The cast wraps modulo 256: with variant 2, index 28 gives 196 + 62 + 1 = 259, stored as 3.
  for (std::size_t i = 0; i < seed.size(); ++i)
    seed[i] = static_cast<std::uint8_t>(i * 7 + variant * 31 + 1);
  return key_from_seed(seed, std::move(key_id));
}

quillet::Result<Seed, std::string> parse_seed_hex(std::string_view text) {
  text = trim(text);
  if (text.size() != 64) return quillet::fail(std::string("a key seed is 64 hexadecimal digits"));
  Seed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) {
    const int hi = hex_digit(text[2 * i]);
    const int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return quillet::fail(std::string("a key seed is 64 hexadecimal digits"));
    seed[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return seed;
}

quillet::Result<Seed, std::string> read_seed_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return quillet::fail("cannot read key file " + path.string());
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // Exactly 32 bytes are a raw seed and must not be trimmed, since a seed byte may equal a space
  // or newline. Other sizes go through the hexadecimal parser, which tolerates a final newline.
  if (bytes.size() == 32) {
    Seed seed{};
    for (std::size_t i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(bytes[i]);
    return seed;
  }
  auto r = parse_seed_hex(bytes);
  if (!r) return quillet::fail("key file " + path.string() + ": " + r.error());
  return r;
}

}  // namespace morvane::release
