#include "quillet-core/keys.h"

#include <openssl/bn.h>
#include <sodium.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "quillet-core/text.h"

namespace quillet {

namespace {

// Key ids in error texts come from downloaded files; a long one is cut.
constexpr std::size_t kMaxQuotedIdChars = 64;

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
}

// Standard alphabet, "=" padding required, no leftover bits, nothing else
// (not even white space) inside.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view s) {
  ensure_sodium();
  std::vector<unsigned char> out(s.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), s.data(), s.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

bool valid_key_id(std::string_view id) {
  if (id.empty() || id.size() > 16) return false;
  for (char c : id) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Whether the compressed Edwards point decompresses: with y taken from the low
// 255 bits (reduced mod p), x^2 = (y^2 - 1) / (d y^2 + 1) must have a root.
// Small-order and non-canonical encodings pass here; the strict verifier
// refuses them for every signature.
bool decompresses(const std::array<unsigned char, 32>& enc) {
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), y(BN_new()), y2(BN_new()), u(BN_new()), v(BN_new()), d(BN_new()), t(BN_new()),
      e(BN_new()), r(BN_new());
  if (!ctx || !p || !y || !y2 || !u || !v || !d || !t || !e || !r) std::abort();

  unsigned char le[32];
  for (int i = 0; i < 32; ++i) le[i] = enc[static_cast<std::size_t>(i)];
  le[31] &= 0x7f;  // the top bit is the sign of x

  bool ok = BN_set_bit(p.get(), 255) && BN_sub_word(p.get(), 19) && BN_lebin2bn(le, 32, y.get()) &&
            BN_nnmod(y.get(), y.get(), p.get(), ctx.get()) &&
            BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get()) && BN_copy(u.get(), y2.get()) &&
            BN_sub_word(u.get(), 1) && BN_nnmod(u.get(), u.get(), p.get(), ctx.get()) &&
            // d = -121665 / 121666
            BN_set_word(t.get(), 121666) && BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get()) &&
            BN_mul_word(d.get(), 121665) && BN_nnmod(d.get(), d.get(), p.get(), ctx.get()) &&
            BN_sub(d.get(), p.get(), d.get()) &&
            BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get()) && BN_add_word(v.get(), 1) &&
            BN_nnmod(v.get(), v.get(), p.get(), ctx.get()) &&
            // u/v is a square exactly when u*v is (v is never 0: -1/d is no square)
            BN_mod_mul(t.get(), u.get(), v.get(), p.get(), ctx.get()) &&
            BN_copy(e.get(), p.get()) && BN_sub_word(e.get(), 1) && BN_rshift1(e.get(), e.get());
  if (!ok) std::abort();
  if (BN_is_zero(t.get())) return true;  // y = +-1: x = 0
  if (!BN_mod_exp(r.get(), t.get(), e.get(), p.get(), ctx.get())) std::abort();
  return BN_is_one(r.get());
}

// At most `max_chars` code points of `s`, never splitting a UTF-8 sequence.
std::string_view cut_chars(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < s.size(); ++n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, s.size(), c);
    (void)c;
  }
  return s.substr(0, i);
}

std::string quote_unknown_id(std::string_view id) {
  std::string_view head = cut_chars(id, kMaxQuotedIdChars);
  std::string out = debug_quoted(head);
  if (head.size() < id.size()) out += "…";
  return out;
}

}  // namespace

CoreResult<PublicKeyEntry> parse_key_line(std::string_view line) {
  line = trim_white_space(line);
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return fail(CoreError::key("ожидается key_id:BASE64"));
  std::string_view id = line.substr(0, colon);
  if (!valid_key_id(id)) return fail(CoreError::key("недопустимый key_id " + debug_quoted(id)));
  auto raw = decode_base64(trim_white_space(line.substr(colon + 1)));
  if (!raw) return fail(CoreError::key("публичный ключ не base64"));
  if (raw->size() != 32) return fail(CoreError::key("длина публичного ключа не 32"));
  PublicKeyEntry entry{std::string(id), {}};
  std::copy(raw->begin(), raw->end(), entry.key.begin());
  if (!decompresses(entry.key)) return fail(CoreError::key("точка не лежит на кривой Ed25519"));
  return entry;
}

CoreResult<std::vector<PublicKeyEntry>> parse_keys(std::string_view text) {
  std::vector<PublicKeyEntry> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    std::string_view t = trim_white_space(line);
    if (t.empty() || t.front() == '#') continue;
    out.push_back(QTRY(parse_key_line(t)));
  }
  return out;
}

CoreResult<void> verify_signature(std::string_view bytes, std::string_view sig_text,
                                  std::span<const PublicKeyEntry> keys) {
  sig_text = trim_white_space(sig_text);
  std::size_t colon = sig_text.find(':');
  if (colon == std::string_view::npos) return fail(CoreError::bad_signature("формат .sig"));
  std::string_view id = sig_text.substr(0, colon);
  const PublicKeyEntry* entry = nullptr;
  for (const auto& k : keys) {
    if (k.key_id == id) {
      entry = &k;
      break;
    }
  }
  if (!entry) return fail(CoreError::unknown_key(quote_unknown_id(id)));
  auto sig = decode_base64(trim_white_space(sig_text.substr(colon + 1)));
  if (!sig) return fail(CoreError::bad_signature("не base64"));
  if (sig->size() != crypto_sign_BYTES)
    return fail(CoreError::bad_signature("длина подписи не 64"));
  // Built without ED25519_COMPAT, libsodium checks S < L, refuses small-order
  // R and keys and compares without the cofactor.
  if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), entry->key.data()) != 0) {
    return fail(CoreError::bad_signature("не совпадает"));
  }
  return {};
}

}  // namespace quillet
