/*
 * Checks the reading and verifying of minisign public keys and signatures, given as base64 over
 * the whole text of a key or signature file. A table of rows, signed by test keys, goes through
 * verify_base64, and a row either verifies or must fail with one exact error text. A fixed key
 * text then pins the length and byte order of a key. Last, the minisign tool itself is run to
 * cross-check both directions: its signatures must verify here, and one made by the tests' own
 * signer must verify with it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "morvane-launcher/minisign.h"
#include "temp_dir.h"
#include "update_fixtures.h"

namespace {

namespace ms = morvane::launcher::minisign;
using testing_support::MinisignKey;

const MinisignKey kKey(7);
const MinisignKey kOtherId(7, 99);  // the same key pair under another key id
const MinisignKey kOtherKey(8);
const MinisignKey kOtherKeySameId(8, 255);  // another key pair under kKey's key id
const std::string kPackage = "MZ the installer's bytes";

// The defaults form a matching key and package, so a row names just what it changes; the signature
// has no usable default and must be given.
struct SigRow {
  const char* name;
  std::string public_key = kKey.public_b64();  // base64
  std::string signature;                       // base64
  std::string data = kPackage;
  std::string error = {};  // empty: verifies
};

// Flips the lowest bit, so a final s becomes r and the length stays the same. The string must not
// be empty, as back() needs a character.
std::string flip_last_byte(std::string s) {
  s.back() = static_cast<char>(s.back() ^ 1);
  return s;
}

// Rows fail at different stages. Bad base64 is reported by place: the space in "not base64!" is
// symbol 32 at offset 3, and 10 characters without padding leave an incomplete group of 2. The key
// id is compared before the signature: another id gives kOtherKey, while another key under the
// same id gets as far as kBadSignature.
std::vector<SigRow> sig_rows() {
  MinisignKey::Options legacy;
  legacy.prehashed = false;
  MinisignKey::Options tampered_comment;
  tampered_comment.tamper_trusted_comment = true;
  MinisignKey::Options other_alg;
  other_alg.algorithm = "Xd";
  std::string sig_text = kKey.signature_text(kPackage, {});
  std::string no_comment_line = sig_text.substr(0, sig_text.find("trusted comment:"));
  return {
      {.name = "prehashed", .signature = kKey.signature_b64(kPackage)},
      {.name = "legacy", .signature = kKey.signature_b64(kPackage, legacy)},
      {.name = "crlf_lines", .signature = MinisignKey::b64([&] {
                               // Turns each line feed into CR LF, as a Windows editor might; the
                               // signature still has to verify.
                               std::string t = sig_text, out;
                               for (char c : t)
                                 out += c == '\n' ? std::string("\r\n") : std::string(1, c);
                               return out;
                             }())},
      {.name = "tampered_package",
       .signature = kKey.signature_b64(kPackage),
       .data = flip_last_byte(kPackage),
       .error = std::string(ms::kBadSignature)},
      {.name = "tampered_package_legacy",
       .signature = kKey.signature_b64(kPackage, legacy),
       .data = kPackage + "x",
       .error = std::string(ms::kBadSignature)},
      {.name = "tampered_trusted_comment",
       .signature = kKey.signature_b64(kPackage, tampered_comment),
       .error = std::string(ms::kBadSignature)},
      {.name = "another_key_id",
       .signature = kOtherId.signature_b64(kPackage),
       .error = std::string(ms::kOtherKey)},
      {.name = "another_key",
       .signature = kOtherKey.signature_b64(kPackage),
       .error = std::string(ms::kOtherKey)},
      {.name = "another_key_same_id",
       .signature = kOtherKeySameId.signature_b64(kPackage),
       .error = std::string(ms::kBadSignature)},
      {.name = "unknown_algorithm",
       .signature = kKey.signature_b64(kPackage, other_alg),
       .error = std::string(ms::kBadAlgorithm)},
      {.name = "bad_base64_signature",
       .signature = "not base64!",
       .error = "Invalid base64 symbol 32, offset 3."},
      {.name = "bad_base64_key",
       .public_key = "@@@@",
       .signature = kKey.signature_b64(kPackage),
       .error = "Invalid base64 symbol 64, offset 0."},
      {.name = "truncated_base64",
       .signature = kKey.signature_b64(kPackage).substr(0, 10),
       .error = "Invalid base64 length or padding."},
      {.name = "three_lines",
       .signature = MinisignKey::b64(no_comment_line),
       .error = std::string(ms::kBadEncoding)},
      {.name = "public_key_as_signature",
       .signature = kKey.public_b64(),
       .error = std::string(ms::kBadEncoding)},
      {.name = "signature_as_public_key",
       .public_key = kKey.signature_b64(kPackage),
       .signature = kKey.signature_b64(kPackage),
       .error = std::string(ms::kBadEncoding)},
  };
}

class SignatureTable : public ::testing::TestWithParam<SigRow> {};

TEST_P(SignatureTable, VerifiesOrFailsWithTheReadersText) {
  const SigRow& row = GetParam();
  auto r = ms::verify_base64(row.public_key, row.signature, row.data);
  if (row.error.empty()) {
    EXPECT_TRUE(r.ok()) << r.error();
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), row.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SignatureTable, ::testing::ValuesIn(sig_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MinisignKey, TheConfiguredFormIs152Base64Characters) {
  // A key text as the minisign tool writes it: its comment names the key id in hex.
  std::string text =
      "untrusted comment: minisign public key 4FEE895DBF60F1FB\n"
      "RWT78WC/XYnuT78iA/mI4OJf2ymMHbJV+ev21X1jczeazwXCWoMhMLfw\n";
  std::string b64 = MinisignKey::b64(text);
  // The two lines take 56 and 57 bytes with their line feeds, 113 in all; base64 writes them as 38
  // groups, the last one padded, and 38 × 4 = 152 characters.
  EXPECT_EQ(b64.size(), 152u);
  auto key = ms::read_public_key(*ms::decode_base64(b64));
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(key->key_id[0], 0xFB);  // the id is stored little-endian
  EXPECT_EQ(key->key_id[7], 0x4F);
}

// Signatures of Debian's minisign tool, prehashed (its default) and legacy, verify; a
// tool-made signature of other bytes does not.
TEST(MinisignTool, SignaturesOfTheToolVerify) {
  testing_support::TempDir dir;
  auto pkg = dir.write("setup.exe", kPackage);
  auto run = [&](const std::string& args) {
    // The commands run inside the temporary folder, so file names stay relative; output is
    // discarded and the exit status alone tells success, as 0.
    std::string cmd = "cd '" + dir.path().string() + "' && minisign " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };
  // -W makes a key without a password, as nobody is there to answer a prompt.
  ASSERT_EQ(run("-G -W -p k.pub -s k.key"), 0) << "minisign is installed by scripts/setup";
  ASSERT_EQ(run("-S -s k.key -m setup.exe -x hashed.minisig -t 'release 0.3.3'"), 0);
  ASSERT_EQ(run("-S -l -s k.key -m setup.exe -x legacy.minisig"), 0);
  std::string pub = MinisignKey::b64(testing_support::TempDir::read(dir / "k.pub"));
  EXPECT_EQ(pub.size(), 152u);
  for (const char* file : {"hashed.minisig", "legacy.minisig"}) {
    std::string sig = MinisignKey::b64(testing_support::TempDir::read(dir / file));
    auto ok = ms::verify_base64(pub, sig, kPackage);
    EXPECT_TRUE(ok.ok()) << file << ": " << ok.error();
    // One byte more than was signed must fail in both forms.
    auto bad = ms::verify_base64(pub, sig, kPackage + "!");
    ASSERT_FALSE(bad.ok()) << file;
    EXPECT_EQ(bad.error(), ms::kBadSignature);
  }
  // read_signature takes the file's plain text, unlike verify_base64, which takes it encoded in
  // base64 once more.
  auto parsed = ms::read_signature(testing_support::TempDir::read(dir / "hashed.minisig"));
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->prehashed);
  EXPECT_EQ(parsed->trusted_comment, "release 0.3.3");
  auto legacy = ms::read_signature(testing_support::TempDir::read(dir / "legacy.minisig"));
  ASSERT_TRUE(legacy.ok());
  EXPECT_FALSE(legacy->prehashed);
  // Our signer's form is the tool's: the tool verifies what the tests sign.
  dir.write("ours.minisig", kKey.signature_text(kPackage, {}));
  dir.write("ours.pub", kKey.public_text());
  EXPECT_EQ(run("-V -p ours.pub -x ours.minisig -m setup.exe"), 0);
}

}  // namespace
