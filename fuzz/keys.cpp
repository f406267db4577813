// The key list, the detached signature text and their check, on hostile text.
//
// Input: a key list, a line "--", a signature text, a line "--", the signed
// bytes (missing parts are empty). Besides not crashing: every key id taken is
// well-formed; every key line whose key is a valid point by the crypto
// library is taken; a signature made over the bytes verifies, and no longer
// does once one bit of it or of the bytes is changed.

#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quillet-core/keys.h"
#include "quillet-core/text.h"
#include "test_signer.h"

namespace {

using testing_support::TestSigner;

bool well_formed_id(std::string_view id) {
  return !id.empty() && id.size() <= 16 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The 32 bytes of a line "id:BASE64" whose id is well-formed, when it has them.
bool line_key(std::string_view line, unsigned char (&key)[32]) {
  line = quillet::trim_white_space(line);
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || !well_formed_id(line.substr(0, colon))) return false;
  std::string_view b64 = quillet::trim_white_space(line.substr(colon + 1));
  std::size_t len = 0;
  unsigned char buf[64];
  if (sodium_base642bin(buf, sizeof buf, b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != 32)
    return false;
  std::copy(buf, buf + 32, key);
  return true;
}

std::string sig_text(const std::string& id, const unsigned char* sig) {
  return id + ":" + testing_support::base64(sig, crypto_sign_BYTES) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TestSigner signer("fz_1", 7);
  static const auto signer_keys = quillet::parse_keys(signer.key_line());
  if (!signer_keys) std::abort();

  const std::string_view text = fuzz::as_text(data, size);
  std::string_view parts[3];
  {
    std::string_view rest = text;
    for (int i = 0; i < 3; ++i) {
      std::size_t cut = i < 2 ? rest.find("\n--\n") : std::string_view::npos;
      parts[i] = rest.substr(0, cut);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 4);
    }
  }
  const std::string_view list = parts[0], sig = parts[1], bytes = parts[2];

  // The key list.
  auto keys = quillet::parse_keys(list);
  if (keys) {
    for (const auto& k : *keys) FUZZ_CHECK(well_formed_id(k.key_id), k.key_id);
  } else {
    FUZZ_CHECK(keys.error().kind() == quillet::CoreErrorKind::Key, keys.error().debug());
  }
  for (std::string_view line : fuzz::lines(list)) {
    unsigned char key[32];
    if (!line_key(line, key) || !crypto_core_ed25519_is_valid_point(key)) continue;
    auto entry = quillet::parse_key_line(line);
    FUZZ_CHECK(entry, "a valid key refused: " + entry.error().debug());
    FUZZ_CHECK(std::equal(key, key + 32, entry->key.begin()), "the key bytes changed");
  }

  // The fuzzed signature against the fuzzed keys.
  if (keys) {
    auto verdict = quillet::verify_signature(bytes, sig, *keys);
    if (!verdict) {
      auto kind = verdict.error().kind();
      FUZZ_CHECK(kind == quillet::CoreErrorKind::BadSignature ||
                     kind == quillet::CoreErrorKind::UnknownKey,
                 verdict.error().debug());
    }
  }

  // A signature made over the bytes; the signer's key comes last, after
  // every fuzzed key of another id.
  std::vector<quillet::PublicKeyEntry> trusted;
  if (keys)
    for (const auto& k : *keys)
      if (k.key_id != "fz_1") trusted.push_back(k);
  trusted.push_back(signer_keys->front());
  const std::string good = signer.sign(bytes);
  auto ok = quillet::verify_signature(bytes, good, trusted);
  FUZZ_CHECK(ok, "a genuine signature refused: " + ok.error().debug());

  // One bit changed, chosen by the input.
  const std::size_t bit = size == 0 ? 0 : (data[0] * 131u + size) % (crypto_sign_BYTES * 8);
  std::string b64 = good.substr(good.find(':') + 1);
  b64.pop_back();
  unsigned char raw[crypto_sign_BYTES];
  std::size_t len = 0;
  if (sodium_base642bin(raw, sizeof raw, b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != sizeof raw)
    std::abort();
  raw[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
  FUZZ_CHECK(!quillet::verify_signature(bytes, sig_text("fz_1", raw), trusted),
             "a signature with a bit changed verified");
  std::string other(bytes);
  if (other.empty())
    other.push_back('\0');
  else
    other[other.size() / 2] ^= 1;
  FUZZ_CHECK(!quillet::verify_signature(other, good, trusted),
             "a signature verified over other bytes");
  return 0;
}
