#pragma once
// The trusted key list and detached Ed25519 signatures.
//
// Key list: one "key_id:BASE64" per line, blank lines and "#" comment lines
// skipped. Signature file: "key_id:BASE64" of a 64-byte signature over the
// exact bytes of the file it accompanies.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillet-core/error.h"

namespace quillet {

struct PublicKeyEntry {
  std::string key_id;                 // 1 to 16 of A-Z a-z 0-9 _
  std::array<unsigned char, 32> key;  // compressed point, known to lie on the curve
};

// One key line (trimmed here). Fails with CoreError Key.
CoreResult<PublicKeyEntry> parse_key_line(std::string_view line);

// A whole key-list text, entries in line order. The first bad line fails the
// whole list.
CoreResult<std::vector<PublicKeyEntry>> parse_keys(std::string_view text);

// Checks the detached signature `sig_text` over `bytes` with the first entry
// of `keys` whose id matches. Strict Ed25519: canonical S, no small-order R or
// key, no cofactor. Fails with UnknownKey or BadSignature.
CoreResult<void> verify_signature(std::string_view bytes, std::string_view sig_text,
                                  std::span<const PublicKeyEntry> keys);

}  // namespace quillet
