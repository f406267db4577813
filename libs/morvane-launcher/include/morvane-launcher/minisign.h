#pragma once
// Minisign public keys and signatures, and the check of a signature over a file's bytes.
//
// A public-key text is an untrusted comment line and a key line: base64 of the algorithm
// "Ed", the 8-byte key id and the 32-byte Ed25519 key. A signature text is an untrusted
// comment line, the signature line (base64 of "Ed" or "ED", the key id and 64 bytes of
// Ed25519 signature), a trusted comment line and the global signature line: base64 of an
// Ed25519 signature over the signature bytes followed by the trusted comment. "Ed" signs
// the bytes themselves, "ED" their BLAKE2b-512 hash.
//
// Every failure is one of the texts below or the base64 decoder's text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillet-core/result.h"

namespace morvane::launcher::minisign {

inline constexpr std::string_view kBadEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kBadAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kBadSignature = "The signature verification failed";

template <class T>
using MResult = quillet::Result<T, std::string>;

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard base64 with padding, nothing else around it.
MResult<std::string> decode_base64(std::string_view text);

MResult<PublicKey> read_public_key(std::string_view text);
MResult<Signature> read_signature(std::string_view text);

// The key id first, then the signature over `data`, then the global signature.
MResult<void> verify(const PublicKey& key, const Signature& sig, std::string_view data);

// The check of an update package: the public-key text and the signature text each
// given in base64, as the configuration and the feed carry them.
MResult<void> verify_base64(std::string_view public_key_b64, std::string_view signature_b64,
                            std::string_view data);

}  // namespace morvane::launcher::minisign
