/*
 * Tests parsing of public key lines and lists, and checking of Ed25519 signatures given as
 * "id:base64" text. Signer produces repeatable keys and signatures through libsodium, and its
 * entry method runs them through parse_key_line, so the verification tests use entries made by the
 * real parser. Many cases alter one detail of a valid text and expect an exact message, which also
 * fixes the order of checks. The last test takes its key and signature from the openssl tool
 * instead of libsodium.
 */
#include "quillet-core/keys.h"

#include <sodium.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

using quillet::CoreErrorKind;
using quillet::parse_key_line;
using quillet::parse_keys;
using quillet::PublicKeyEntry;
using quillet::verify_signature;

namespace {

std::string b64(const unsigned char* p, std::size_t n) {
  // The macro counts a closing NUL that sodium_bin2base64 writes: 32 bytes need 45 characters
  // here, and 44 remain after the pop_back.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}
std::string b64(const std::string& s) {
  return b64(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// A test signer made from a fixed seed; nothing secret is kept in the tree.
struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;

  // libsodium has to be initialised before use. sodium_init returns 1 when that has already
  // happened, so only a negative result is a failure, and building several signers is fine.
  explicit Signer(unsigned char seed_byte) {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
    // Filling the seed with one byte makes the key pair depend on that byte alone, so alice and
    // bob keep the same keys in each run.
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  }
  std::string pub_b64() const { return b64(pk.data(), pk.size()); }
  std::string raw_sig(const std::string& msg) const {
    std::string sig(crypto_sign_BYTES, '\0');
    // The length output may be null because an Ed25519 signature has a fixed size, which the
    // buffer already has.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk.data());
    return sig;
  }
  std::string sig_text(const std::string& id, const std::string& msg) const {
    return id + ":" + b64(raw_sig(msg));
  }
  // EXPECT_TRUE records a failure without stopping the test, so an empty entry is returned instead
  // of reading the value of a failed result.
  PublicKeyEntry entry(const std::string& id) const {
    auto e = parse_key_line(id + ":" + pub_b64());
    EXPECT_TRUE(e.ok());
    return e.ok() ? e.value() : PublicKeyEntry{};
  }
};

const Signer& alice() {
  // Built on first use and kept until the program ends, so the returned reference stays valid and
  // the key pair is derived once.
  static const Signer s(1);
  return s;
}
const Signer& bob() {
  static const Signer s(2);
  return s;
}

// Builds the base64 of n bytes that are zero except for the first. Curve points are stored least
// significant byte first, so with n = 32 the value of first is the y coordinate. The check on n
// avoids writing into an empty string.
std::string bytes_b64(std::size_t n, unsigned char first = 0) {
  std::string raw(n, '\0');
  if (n) raw[0] = static_cast<char>(first);
  return b64(raw);
}

}  // namespace

TEST(KeyLine, AcceptsAndRefuses) {
  const std::string key = alice().pub_b64();
  // The edits below rely on this layout: 32 bytes give 43 characters and one "=" at index 43.
  ASSERT_EQ(key.size(), 44u);
  std::string no_pad = key.substr(0, 43);
  // Same key with the unused low bits of the last character set: not canonical.
  std::string loose = key;
  // 42 characters hold 252 of the 256 bits, so this one carries four bits and two zero ones. Its
  // place in the alphabet is therefore a multiple of 4, and adding 1 gives the next valid
  // character with a spare bit set.
  loose[42] = static_cast<char>(loose[42] + 1);
  std::string url_safe = key;
  url_safe[0] = '-';
  std::string underscore = key;
  underscore[0] = '_';

  struct Case {
    std::string line;
    const char* id;     // expected id, or null when the line fails
    const char* error;  // display text of the failure
  };
  // Blanks are trimmed around the line, including U+3000 and U+00A0, and after the colon, but a
  // blank before the colon belongs to the id and makes it invalid. An id may have 16 characters;
  // the one with 17 is refused. An empty key part counts as valid base64 of the wrong length, so
  // it gets the length message.
  const Case cases[] = {
      {"k1:" + key, "k1", nullptr},
      {"   k1:" + key + " \t\r", "k1", nullptr},
      {"k1: \t" + key, "k1", nullptr},
      {"\u3000k1:" + key + "\u00a0", "k1", nullptr},
      {"Key_0123456789ab:" + key, "Key_0123456789ab", nullptr},
      {"k1 :" + key, nullptr, "ключ: недопустимый key_id \"k1 \""},
      {":" + key, nullptr, "ключ: недопустимый key_id \"\""},
      {"Key_0123456789abc:" + key, nullptr, "ключ: недопустимый key_id \"Key_0123456789abc\""},
      {"k-1:" + key, nullptr, "ключ: недопустимый key_id \"k-1\""},
      {"k.1:" + key, nullptr, "ключ: недопустимый key_id \"k.1\""},
      {"ключ:" + key, nullptr, "ключ: недопустимый key_id \"ключ\""},
      {"k\t\"\\1:" + key, nullptr, "ключ: недопустимый key_id \"k\\t\\\"\\\\1\""},
      {"k1" + key, nullptr, "ключ: ожидается key_id:BASE64"},
      {"k1:" + no_pad, nullptr, "ключ: публичный ключ не base64"},
      {"k1:" + loose, nullptr, "ключ: публичный ключ не base64"},
      {"k1:" + url_safe, nullptr, "ключ: публичный ключ не base64"},
      {"k1:" + underscore, nullptr, "ключ: публичный ключ не base64"},
      {"k1:" + key + "=", nullptr, "ключ: публичный ключ не base64"},
      {"k1:" + key + " # main key", nullptr, "ключ: публичный ключ не base64"},
      {"k1:" + key.substr(0, 20) + " " + key.substr(20), nullptr, "ключ: публичный ключ не base64"},
      {"k1:" + key.substr(0, 20) + "\n" + key.substr(20), nullptr,
       "ключ: публичный ключ не base64"},
      {"k1:" + bytes_b64(31), nullptr, "ключ: длина публичного ключа не 32"},
      {"k1:" + bytes_b64(33), nullptr, "ключ: длина публичного ключа не 32"},
      {"k1:", nullptr, "ключ: длина публичного ключа не 32"},
      // y = 2 has no x on the curve; y = 3 has.
      {"k1:" + bytes_b64(32, 2), nullptr, "ключ: точка не лежит на кривой Ed25519"},
      {"k1:" + bytes_b64(32, 3), "k1", nullptr},
      // The identity point is a point of the curve; verification refuses it later.
      {"k1:" + bytes_b64(32, 1), "k1", nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_key_line(c.line);
    if (c.id) {
      ASSERT_TRUE(r.ok()) << c.line << ": " << r.error().display();
      EXPECT_EQ(r->key_id, c.id);
    } else {
      ASSERT_FALSE(r.ok()) << c.line;
      EXPECT_EQ(r.error().kind(), CoreErrorKind::Key);
      EXPECT_EQ(r.error().display(), c.error) << c.line;
    }
  }
  auto r = parse_key_line("k1:" + key);
  ASSERT_TRUE(r.ok());
  // The table compares ids only; this confirms that the decoded bytes are the signer's key.
  EXPECT_TRUE(std::equal(r->key.begin(), r->key.end(), alice().pk.begin()));
}

TEST(KeyList, ReadsLinesInOrder) {
  const std::string a = alice().pub_b64(), b = bob().pub_b64();
  struct Case {
    std::string text;
    std::vector<std::string> ids;
  };
  // Blank and comment lines add no entry, even when a comment contains a valid key. CRLF endings
  // and a last line without a newline are accepted, and a repeated id stays in the list twice.
  const Case cases[] = {
      {"", {}},
      {"\n\n   \n", {}},
      {"# trusted keys\n   # indented comment k1:" + a + "\n", {}},
      {"# comment\n    k1:" + a + "\n", {"k1"}},
      {"# comment\r\nk1:" + a + "\r\n", {"k1"}},
      {"# one\n# two\n# three\n# four\nk1:" + a, {"k1"}},
      {"k1:" + a + "\n\nk2:" + b + "\n", {"k1", "k2"}},
      {"k1:" + a + "\nk1:" + b, {"k1", "k1"}},
  };
  for (const auto& c : cases) {
    auto r = parse_keys(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().display();
    std::vector<std::string> ids;
    for (const auto& e : *r) ids.push_back(e.key_id);
    EXPECT_EQ(ids, c.ids) << c.text;
  }
  auto dup = parse_keys("k1:" + a + "\nk1:" + b);
  ASSERT_TRUE(dup.ok());
  // Both entries survive with their own keys in file order, which matters because the first entry
  // of an id decides in verification.
  EXPECT_EQ(dup->at(0).key, alice().pk);
  EXPECT_EQ(dup->at(1).key, bob().pk);
}

TEST(KeyList, FirstBadLineFailsTheWholeList) {
  const std::string a = alice().pub_b64();
  struct Case {
    std::string text;
    const char* error;
  };
  // A valid line before the bad one does not rescue the list. In the last case two lines are bad
  // in different ways: "plain words" has no colon and "k 2" is an invalid id. The message about
  // the missing colon shows that the earlier line is the one reported.
  const Case cases[] = {
      {"k1:" + a + "\nk2 :" + a + "\n", "ключ: недопустимый key_id \"k2 \""},
      {"k1:" + a + " # signing key\n", "ключ: публичный ключ не base64"},
      {"k1:" + a + "\nplain words\nk 2:x", "ключ: ожидается key_id:BASE64"},
  };
  for (const auto& c : cases) {
    auto r = parse_keys(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().display(), c.error);
  }
}

TEST(Signature, VerifiesOverExactBytes) {
  const std::string msg = "{\"schema\":1,\"seq\":7}\r\n";
  const std::vector<PublicKeyEntry> keys = {bob().entry("k0"), alice().entry("k1")};
  const std::string sig = alice().sig_text("k1", msg);
  // Drops the three characters "k1:"; the 64 signature bytes then take 88 characters.
  const std::string sig_b64 = sig.substr(3);
  ASSERT_EQ(sig_b64.size(), 88u);

  // Blanks and line endings around the signature text are tolerated, while the signed message is
  // compared byte for byte.
  for (const std::string& text : {sig, sig + "\n", sig + "\r\n", "  " + sig + " \t",
                                  "k1: \t" + sig_b64, "\u00a0k1:" + sig_b64 + "\u3000"}) {
    auto r = verify_signature(msg, text, keys);
    EXPECT_TRUE(r.ok()) << text << ": " << r.error().display();
  }

  std::string changed = msg;
  // Flips the lowest bit of one letter, turning "schema" into "sbhema".
  changed[3] ^= 1;
  std::string lf_only = "{\"schema\":1,\"seq\":7}\n";
  // Dropping the final newline or the carriage return alone must break the signature, so line
  // endings in the message are never normalised.
  for (const std::string& other :
       {changed, msg + " ", msg.substr(0, msg.size() - 1), lf_only, std::string()}) {
    auto r = verify_signature(other, sig, keys);
    ASSERT_FALSE(r.ok()) << other;
    EXPECT_EQ(r.error().display(), "подпись неверна: не совпадает");
  }
  // The right signature under another trusted id is still a mismatch.
  auto r = verify_signature(msg, "k0:" + sig_b64, keys);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "подпись неверна: не совпадает");
}

TEST(Signature, RefusesMalformedText) {
  const std::string msg = "manifest bytes";
  const std::vector<PublicKeyEntry> keys = {alice().entry("k1")};
  const std::string good = alice().sig_text("k1", msg);
  std::string loose = good;
  // The 64 bytes end in two "=" signs, so this is the last character with data. It carries two
  // bits and four zero ones, and adding 1 sets a spare bit while the character stays valid.
  loose[loose.size() - 3] = static_cast<char>(loose[loose.size() - 3] + 1);
  struct Case {
    std::string text;
    const char* error;
  };
  // Without a colon the format message comes first. Blanks inside the base64 text or missing
  // padding are refused, and so is a second signature on another line. Ids are case-sensitive, and
  // " k1 :" loses its leading blank but keeps the one before the colon, so it names an unknown
  // key.
  const Case cases[] = {
      {"", "подпись неверна: формат .sig"},
      {good.substr(3), "подпись неверна: формат .sig"},
      {"k1:" + bytes_b64(63), "подпись неверна: длина подписи не 64"},
      {"k1:" + bytes_b64(65), "подпись неверна: длина подписи не 64"},
      {"k1:", "подпись неверна: длина подписи не 64"},
      {"k1:" + good.substr(3, 86), "подпись неверна: не base64"},
      {"k1:" + good.substr(3, 40) + " " + good.substr(43), "подпись неверна: не base64"},
      {"k1:" + loose.substr(3), "подпись неверна: не base64"},
      {"k1:not base64 at all!", "подпись неверна: не base64"},
      {good + "\n" + good, "подпись неверна: не base64"},
      // The id is looked up before the base64 text is read.
      {"k9:@@@@", "неизвестный ключ подписи: \"k9\""},
      {"K1:" + good.substr(3), "неизвестный ключ подписи: \"K1\""},
      {" k1 :" + good.substr(3), "неизвестный ключ подписи: \"k1 \""},
  };
  for (const auto& c : cases) {
    auto r = verify_signature(msg, c.text, keys);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
  // With an empty key list even a correct signature is refused, as an unknown key.
  auto none = verify_signature(msg, good, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), CoreErrorKind::UnknownKey);
}

TEST(Signature, UnknownKeyIdIsQuotedAndCut) {
  const std::vector<PublicKeyEntry> keys = {alice().entry("k1")};
  const std::string ascii64(64, 'a');
  // 63 ASCII characters, then two-byte letters: the cut falls after one of them.
  const std::string mixed = std::string(63, 'b') + "жжж";
  struct Case {
    std::string id;
    std::string shown;
  };
  // An id of exactly 64 characters is shown whole; a longer one is cut and gets an ellipsis after
  // the closing quote. In the mixed case the 64th character starts at byte 64 and ends at byte 65,
  // and it is kept whole. Ids that a key line would refuse are still reported as unknown, with
  // their special characters escaped.
  const Case cases[] = {
      {"", "\"\""},
      {"a\"b\\c\td", "\"a\\\"b\\\\c\\td\""},
      {"ключ\x7f", "\"ключ\\u{7f}\""},
      {ascii64, "\"" + ascii64 + "\""},
      {ascii64 + "tail", "\"" + ascii64 + "\"…"},
      {mixed, "\"" + std::string(63, 'b') + "ж\"…"},
  };
  for (const auto& c : cases) {
    // "AAAA" is valid base64 but decodes to three bytes, so the expected kind also shows that the
    // key lookup comes before the length check.
    auto r = verify_signature("x", c.id + ":AAAA", keys);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), CoreErrorKind::UnknownKey);
    EXPECT_EQ(r.error().text(), c.shown);
  }
}

TEST(Signature, FirstEntryOfAnIdDecides) {
  const std::string msg = "channel";
  // Both signers share one id, so bob's valid signature fails: the search stops at alice's entry
  // and does not go on to the next.
  const std::vector<PublicKeyEntry> keys = {alice().entry("k1"), bob().entry("k1")};
  EXPECT_TRUE(verify_signature(msg, alice().sig_text("k1", msg), keys).ok());
  auto r = verify_signature(msg, bob().sig_text("k1", msg), keys);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "подпись неверна: не совпадает");
}

TEST(Signature, StrictVerification) {
  const std::string msg = "any message at all";
  // Identity point as the key, R = identity and S = 0: [0]B = O + [k]O holds
  // for every message unless small-order points are refused.
  std::string forged(64, '\0');
  // The first 32 bytes are R and the last 32 are S. A leading 1 followed by zeros encodes y = 1,
  // the identity point, and S stays 0.
  forged[0] = 1;
  auto identity = parse_key_line("k1:" + bytes_b64(32, 1));
  ASSERT_TRUE(identity.ok());
  auto r = verify_signature(msg, "k1:" + b64(forged), std::vector<PublicKeyEntry>{*identity});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "подпись неверна: не совпадает");

  // S + L verifies the same equation; only a canonical S is accepted.
  const std::vector<PublicKeyEntry> keys = {alice().entry("k1")};
  std::string sig = alice().raw_sig(msg);
  // The unchanged signature must pass first, or the refusal below would prove nothing about S.
  ASSERT_TRUE(verify_signature(msg, "k1:" + b64(sig), keys).ok());
  static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                          0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  unsigned carry = 0;
  // Adds L to S in place, lowest byte first, as S is stored from byte 32 on. A byte 0x20 plus 0xed
  // gives 0x10d, so 0x0d is stored and 1 is carried into the next byte.
  for (int i = 0; i < 32; ++i) {
    unsigned v = static_cast<unsigned char>(sig[32 + i]) + order[i] + carry;
    sig[32 + i] = static_cast<char>(v & 0xff);
    carry = v >> 8;
  }
  // A canonical S is below L, so the sum fits into 32 bytes. A carry left over would mean a
  // truncated number that no longer equals S + L.
  ASSERT_EQ(carry, 0u);
  auto big_s = verify_signature(msg, "k1:" + b64(sig), keys);
  ASSERT_FALSE(big_s.ok());
  EXPECT_EQ(big_s.error().display(), "подпись неверна: не совпадает");
}

// A signature made by an independent Ed25519 implementation verifies here.
TEST(Signature, VerifiesOpensslCommandLineSignature) {
  testing_support::TempDir dir;
  const std::string msg = "{\"channel\":\"live\",\"seq\":42}\n";
  auto msg_path = dir.write("channel.json", msg);
  auto key = dir / "key.pem", sig = dir / "sig.bin", pub = dir / "pub.der";
  // Ed25519 signs the message itself, which -rawin asks for. The key pair is new on each run, and
  // the test needs the openssl tool on the PATH.
  std::string cmd = "openssl genpkey -algorithm ed25519 -out '" + key.string() +
                    "' && openssl pkeyutl -sign -rawin -inkey '" + key.string() + "' -in '" +
                    msg_path.string() + "' -out '" + sig.string() + "' && openssl pkey -in '" +
                    key.string() + "' -pubout -outform DER -out '" + pub.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::string der = testing_support::TempDir::read(pub);
  std::string raw_sig = testing_support::TempDir::read(sig);
  // The subtraction der.size() - 32 below would wrap around on a shorter file, so the size is
  // asserted first.
  ASSERT_GE(der.size(), 32u);
  ASSERT_EQ(raw_sig.size(), 64u);

  // The DER form of an Ed25519 public key ends with the 32 raw key bytes, so the tail is all that
  // the key line needs.
  auto keys = parse_keys("# from openssl\nops:" + b64(der.substr(der.size() - 32)) + "\n");
  ASSERT_TRUE(keys.ok()) << keys.error().display();
  auto r = verify_signature(msg, "ops:" + b64(raw_sig) + "\n", *keys);
  EXPECT_TRUE(r.ok()) << r.error().display();
  // A newline after the signature text is accepted just above, but one added to the message
  // changes what was signed.
  EXPECT_FALSE(verify_signature(msg + "\n", "ops:" + b64(raw_sig), *keys).ok());
}
