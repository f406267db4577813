/*
 * Checks the path from a seed to a key pair, a public key line and signatures. A known Ed25519
 * vector fixes the results for one seed, and the other tests cover the built-in test keys and the
 * accepted forms of a seed. Key lines and signatures share the form "id:BASE64", so the tests cut
 * off the id and the colon before they decode or compare the rest.
 */
#include "morvane-release/signing.h"

#include <gtest/gtest.h>

#include "release_support.h"
#include "temp_dir.h"

namespace morvane::release {
namespace {

// Two lower-case digits per byte, high half first: 0xd7 gives "d7".
std::string hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  // Must be unsigned: where char is signed, a byte from 0x80 up would give a negative index into
  // the digits.
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// The first test vector of the Ed25519 definition: the seed gives this public
// key and this signature of the empty message.
TEST(Signing, SeedGivesTheStandardKeyAndSignature) {
  auto seed = parse_seed_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  ASSERT_TRUE(seed) << seed.error();
  const KeyPair k = key_from_seed(*seed, "k1");

  const std::string line = k.key_line();
  ASSERT_TRUE(line.starts_with("k1:"));
  EXPECT_EQ(hex(testing::unbase64(line.substr(3)).value_or("")),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");

  const std::string sig = k.sign("");
  ASSERT_TRUE(sig.starts_with("k1:"));
  // unbase64 accepts nothing after the base64 text, so sign must return no line feed. The one in a
  // .sig file is added when the file is written.
  EXPECT_EQ(hex(testing::unbase64(sig.substr(3)).value_or("")),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
            "701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_EQ(k.sign_as("other", "").substr(0, 6), "other:");
  // Ed25519 signatures are deterministic, so signing again under another id gives identical text
  // after the colon.
  EXPECT_EQ(k.sign_as("other", "").substr(6), sig.substr(3));
}

TEST(Signing, TestKeysAreFixedAndDistinct) {
  EXPECT_EQ(test_key().key_line(), test_key("k1", 0).key_line());
  // Dropping two characters removes the one-letter id and its colon.
  EXPECT_EQ(test_key("a").key_line().substr(2), test_key("b").key_line().substr(2))
      << "the id does not change the key";
  EXPECT_NE(test_key("k1", 0).public_key, test_key("k1", 1).public_key);
  const KeyPair k = test_key();
  EXPECT_TRUE(testing::signature_verifies("bytes", k.sign("bytes"), k.key_line()));
}

TEST(Signing, SeedTexts) {
  const std::string good(64, 'a');
  struct Case {
    std::string text;
    bool ok;
  };
  // White space around the digits and upper case are accepted. A length of 63 or 65, a letter
  // beyond f and an empty text are refused.
  const Case cases[] = {
      {good, true},
      {"  " + good + "\n", true},
      {std::string(64, 'A'), true},
      {good.substr(1), false},
      {good + "a", false},
      {good.substr(1) + "g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_seed_hex(c.text);
    EXPECT_EQ(r.ok(), c.ok);
    if (r) {
      // Every accepted text has the digits "aa" or "AA" first, which both give 0xaa.
      EXPECT_EQ((*r)[0], 0xaa);
    }
  }

  testing_support::TempDir tmp;
  std::string raw(32, '\0');
  // Byte i has the value i, so checking that the last byte is 31 shows that the file was taken as
  // raw bytes and read to its end.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i);
  auto from_raw = read_seed_file(tmp.write("raw.key", raw));
  ASSERT_TRUE(from_raw) << from_raw.error();
  EXPECT_EQ((*from_raw)[31], 31);
  auto from_hex = read_seed_file(tmp.write("hex.key", good + "\n"));
  ASSERT_TRUE(from_hex) << from_hex.error();
  EXPECT_EQ((*from_hex)[31], 0xaa);
  // With 31 bytes the file is neither a raw seed nor 64 hexadecimal digits.
  EXPECT_FALSE(read_seed_file(tmp.write("short.key", raw.substr(1))));
  EXPECT_FALSE(read_seed_file(tmp / "missing.key"));
}

}  // namespace
}  // namespace morvane::release
