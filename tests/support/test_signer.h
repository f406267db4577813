#pragma once
// Ed25519 signing for tests: key pairs made from a fixed seed, so no private
// key is kept in the tree, and texts in the key-list and ".sig" formats.

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string base64(const unsigned char* p, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

class TestSigner {
 public:
  TestSigner(std::string key_id, unsigned char seed_byte) : id_(std::move(key_id)) {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(pk_.data(), sk_.data(), seed.data());
  }

  // "key_id:BASE64" of the public key, one line of a key list.
  std::string key_line() const { return id_ + ":" + base64(pk_.data(), pk_.size()); }

  // The detached signature text of `bytes`, with a line break as files have.
  std::string sign(std::string_view bytes) const {
    std::array<unsigned char, crypto_sign_BYTES> sig;
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                         bytes.size(), sk_.data());
    return id_ + ":" + base64(sig.data(), sig.size()) + "\n";
  }

 private:
  std::string id_;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_;
};

}  // namespace testing_support
