/*
 * Checks minisign signatures with libsodium. Key and signature arrive as base64 of whole minisign
 * texts, whose own lines hold base64 again, so decoding happens twice. The readers check only the
 * layout and split the bytes into fields; verify then does the cryptographic part. It needs both
 * signatures to hold: one over the data, one over the first signature and its comment.
 */
#include "morvane-launcher/minisign.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace morvane::launcher::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void sodium_ready() {
  // sodium_init returns 1 when the library was already set up, so only a negative value is a
  // failure. The static makes the call happen once, even with several threads.
  static const bool ok = sodium_init() >= 0;
  if (!ok) std::abort();
}

// The lines of a text; a line break at the very end ends the last line, and a carriage
// return before a line break belongs to the break.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The carriage return goes only when a line break followed it; one at the end of an unbroken
    // last line stays part of the line.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A base64 line inside a minisign text that must hold exactly `size` bytes.
MResult<std::string> inner_bytes(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(line);
  // Bad base64 and a wrong length give the same error, so callers can cut fixed offsets without
  // checking again.
  if (!bytes || bytes->size() != size) return quillet::fail(std::string(kBadEncoding));
  return std::move(bytes).value();
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, std::string_view from) {
  // Reads N bytes unchecked; callers pass pieces whose length inner_bytes has already fixed.
  std::memcpy(out.data(), from.data(), N);
}

bool ed25519_ok(const std::array<std::uint8_t, 64>& sig, std::string_view message,
                const std::array<std::uint8_t, 32>& key) {
  return crypto_sign_verify_detached(sig.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace

MResult<std::string> decode_base64(std::string_view text) {
  sodium_ready();
  // Room for the longest result plus a spare group: 56 characters give 45 bytes of space for 42
  // decoded ones. The string is cut to the real length at the end.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // An empty view may hold a null pointer, and the offset below needs a real start address.
  const char* begin = text.empty() ? "" : text.data();
  // No characters are set to be ignored, so a blank or line break inside or after the text is an
  // error.
  int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), begin,
                             text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL);
  std::size_t at = end == nullptr ? 0 : static_cast<std::size_t>(end - begin);
  // When it is given an end pointer, libsodium can stop at a foreign character and still return 0.
  // The end position must therefore be compared as well.
  if (rc != 0 || at != text.size()) {
    if (at < text.size())
      return quillet::fail(fmt::format("Invalid base64 symbol {}, offset {}.",
                                       static_cast<unsigned>(static_cast<unsigned char>(text[at])),
                                       at));
    return quillet::fail(std::string("Invalid base64 length or padding."));
  }
  out.resize(len);
  return out;
}

MResult<PublicKey> read_public_key(std::string_view text) {
  auto lines = text_lines(text);
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
    return quillet::fail(std::string(kBadEncoding));
  // 42 bytes: the algorithm at 0, the key id at 2 and the Ed25519 key at 10.
  auto bytes = QTRY(inner_bytes(lines[1], 2 + 8 + 32));
  if (bytes.substr(0, 2) != "Ed") return quillet::fail(std::string(kBadAlgorithm));
  PublicKey key;
  copy_to(key.key_id, std::string_view(bytes).substr(2, 8));
  copy_to(key.key, std::string_view(bytes).substr(10, 32));
  return key;
}

MResult<Signature> read_signature(std::string_view text) {
  auto lines = text_lines(text);
  // Exactly four lines: a comment, the signature, a second comment and the global signature. An
  // extra blank line makes five and is refused.
  if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
    return quillet::fail(std::string(kBadEncoding));
  auto bytes = QTRY(inner_bytes(lines[1], 2 + 8 + 64));
  Signature sig;
  std::string_view alg = std::string_view(bytes).substr(0, 2);
  // ED means the signature covers a hash of the data, Ed the data itself. A public key is marked
  // Ed in both cases.
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg != "Ed") {
    return quillet::fail(std::string(kBadAlgorithm));
  }
  copy_to(sig.key_id, std::string_view(bytes).substr(2, 8));
  copy_to(sig.signature, std::string_view(bytes).substr(10, 64));
  // Kept without its prefix, because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = QTRY(inner_bytes(lines[3], 64));
  copy_to(sig.global_signature, global);
  return sig;
}

MResult<void> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  sodium_ready();
  // The ids only tell which key was used, so that a mismatch gets its own error. They prove
  // nothing; the checks below do.
  if (sig.key_id != key.key_id) return quillet::fail(std::string(kOtherKey));
  bool ok = false;
  if (sig.prehashed) {
    // The whole array is filled and signed over, 64 bytes of BLAKE2b without a key. Another length
    // would make each prehashed signature fail.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    ok = ed25519_ok(sig.signature,
                    std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()),
                    key.key);
  } else {
    ok = ed25519_ok(sig.signature, data, key.key);
  }
  if (!ok) return quillet::fail(std::string(kBadSignature));
  // The signed message is the 64 raw signature bytes followed directly by the comment. This ties
  // the comment to this signature, so a changed one fails even if the data is intact.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (!ed25519_ok(sig.global_signature, global, key.key))
    return quillet::fail(std::string(kBadSignature));
  return {};
}

MResult<void> verify_base64(std::string_view public_key_b64, std::string_view signature_b64,
                            std::string_view data) {
  // The key is decoded and read first, so with both inputs broken the key's error is the one
  // returned.
  auto key_text = QTRY(decode_base64(public_key_b64));
  auto key = QTRY(read_public_key(key_text));
  auto sig_text = QTRY(decode_base64(signature_b64));
  auto sig = QTRY(read_signature(sig_text));
  return verify(key, sig, data);
}

}  // namespace morvane::launcher::minisign
