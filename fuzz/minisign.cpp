// Minisign key and signature texts on hostile input, and the signature check: what the
// readers accept verifies or fails without fault, and a signature over the input with
// one changed bit - in the data, the signature or the trusted comment - never verifies.

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "morvane-launcher/minisign.h"

namespace {

namespace ms = morvane::launcher::minisign;

// A fixed key pair that signs in the minisign layout: one signature over the data or its hash, and
// a global one over that signature followed by the trusted comment.
struct Key {
  ms::PublicKey pub;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  Key() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(3);
    crypto_sign_seed_keypair(pub.key.data(), sk.data(), seed.data());
    pub.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
  }
  std::array<std::uint8_t, 64> sign(std::string_view m) const {
    std::array<std::uint8_t, 64> s{};
    crypto_sign_detached(s.data(), nullptr, reinterpret_cast<const unsigned char*>(m.data()),
                         m.size(), sk.data());
    return s;
  }
  ms::Signature signature(std::string_view data, bool prehashed, std::string comment) const {
    ms::Signature sig;
    sig.prehashed = prehashed;
    sig.key_id = pub.key_id;
    std::string message(data);
    if (prehashed) {
      std::array<unsigned char, 64> h{};
      // With no key given this is plain BLAKE2b with a 64-byte digest, and the digest is what gets
      // signed.
      crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message.assign(reinterpret_cast<const char*>(h.data()), h.size());
    }
    sig.signature = sign(message);
    sig.trusted_comment = std::move(comment);
    // Needs sig.signature and the comment set above. The length is passed because signature bytes
    // may include zeros.
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), 64);
    sig.global_signature = sign(global + sig.trusted_comment);
    return sig;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Key key;
  std::string_view text = fuzz::as_text(data, size);
  (void)ms::decode_base64(text);
  if (auto pk = ms::read_public_key(text))
    (void)ms::verify(*pk, key.signature(text, true, ""), text);
  if (auto sig = ms::read_signature(text)) (void)ms::verify(key.pub, *sig, text);
  // Below, data[0], data[size - 1] and the remainder by size all need at least one byte.
  if (size == 0) return 0;

  const bool prehashed = data[0] & 1;
  // For a first byte 0x01 and a last byte 0x23, bit is 291: byte 36, mask 1 << 3. In a 10-byte
  // text that lands on byte 36 % 10 = 6.
  const std::size_t bit = (static_cast<std::size_t>(data[0]) << 8 | data[size - 1]);
  // The fixed beginning keeps the comment non-empty even for a short text, so the remainder by its
  // size below is defined.
  const std::string comment = "timestamp:1\tfile:" + std::string(text.substr(0, 16));
  ms::Signature good = key.signature(text, prehashed, comment);
  // The untouched signature has to pass first; otherwise the refusals below would show nothing.
  FUZZ_CHECK(ms::verify(key.pub, good, text).ok(), text);

  std::string changed(text);
  changed[(bit / 8) % size] ^= static_cast<char>(1 << (bit % 8));
  FUZZ_CHECK(!ms::verify(key.pub, good, changed).ok(), text);

  ms::Signature bad_sig = good;
  bad_sig.signature[(bit / 8) % 64] ^= static_cast<std::uint8_t>(1 << (bit % 8));
  FUZZ_CHECK(!ms::verify(key.pub, bad_sig, text).ok(), text);

  ms::Signature bad_comment = good;
  // The signature over the data still holds here, so only the global signature can reveal the
  // change.
  bad_comment.trusted_comment[(bit / 8) % comment.size()] ^= static_cast<char>(1 << (bit % 8));
  FUZZ_CHECK(!ms::verify(key.pub, bad_comment, text).ok(), text);

  ms::Signature bad_global = good;
  bad_global.global_signature[(bit / 8) % 64] ^= static_cast<std::uint8_t>(1 << (bit % 8));
  FUZZ_CHECK(!ms::verify(key.pub, bad_global, text).ok(), text);
  return 0;
}
