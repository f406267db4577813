/*
 * Builds signed update data and zip packages whose bytes depend only on the arguments, so tests
 * can compare results exactly. MinisignKey derives a key pair and id from one byte, then produces
 * minisign texts, plain or wrapped in a second base64 layer. ZipBuilder grows the local records
 * and the central directory side by side, and build() joins them and appends the end record. The
 * fake installers supply payloads with little more than the leading bytes of each format.
 */
#pragma once
// Update packages for tests: minisign keys and signatures made with libsodium from a fixed
// seed (no secret key kept in the tree), and zip archives made in memory.

#include <sodium.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "test_signer.h"

namespace testing_support {

class MinisignKey {
 public:
  // Equal seed bytes give equal key pairs. `id_byte` changes only the id, so two keys can share a
  // key pair and differ in id.
  explicit MinisignKey(unsigned char seed_byte, unsigned char id_byte = 0) {
    // sodium_init() returns 1 when the library is already set up, so only a negative result is a
    // failure and each key may call it.
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(pk_.data(), sk_.data(), seed.data());
    // The sum wraps at 256: seed_byte 1 with id_byte 0 gives 1, 18, 35 and so on up to 120.
    for (std::size_t i = 0; i < id_.size(); ++i)
      id_[i] = static_cast<unsigned char>(id_byte + i * 17 + seed_byte);
  }

  // The public-key text and its base64, as the configuration holds it.
  std::string public_text() const {
    // 2 + 8 + 32 = 42 bytes. The tag stays "Ed" even when the signatures are prehashed.
    std::string raw = "Ed" + bytes(id_.data(), id_.size()) + bytes(pk_.data(), pk_.size());
    return "untrusted comment: minisign public key\n" + b64(raw) + "\n";
  }
  std::string public_b64() const { return b64(public_text()); }

  struct Options {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1700000000\tfile:setup.exe\thashed";
    bool tamper_trusted_comment = false;  // change it after the global signature is made
    // Changes the tag alone; `prehashed` still decides what is signed.
    std::string algorithm;                // set to override "ED"/"Ed"
  };

  std::string signature_text(std::string_view data, const Options& o) const {
    std::string message(data);
    // In prehashed mode the signature covers the 64-byte BLAKE2b digest, not the data itself.
    if (o.prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> h;
      crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      message = bytes(h.data(), h.size());
    }
    std::string sig = sign(message);
    // Covers the 64 raw signature bytes followed by the comment, without the "trusted comment: "
    // label.
    std::string global = sign(sig + o.trusted_comment);
    std::string alg = o.algorithm.empty() ? (o.prehashed ? "ED" : "Ed") : o.algorithm;
    std::string comment = o.trusted_comment;
    // The text changes after signing, so the data signature still verifies while the global one
    // does not.
    if (o.tamper_trusted_comment) comment += " (changed)";
    return "untrusted comment: signature from minisign secret key\n" +
           b64(alg + bytes(id_.data(), id_.size()) + sig) + "\ntrusted comment: " + comment + "\n" +
           b64(global) + "\n";
  }
  std::string signature_b64(std::string_view data, const Options& o) const {
    return b64(signature_text(data, o));
  }
  std::string signature_b64(std::string_view data) const { return signature_b64(data, Options{}); }

  static std::string b64(std::string_view s) {
    return base64(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  }

 private:
  static std::string bytes(const unsigned char* p, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  std::string sign(std::string_view m) const {
    std::array<unsigned char, crypto_sign_BYTES> s;
    crypto_sign_detached(s.data(), nullptr, reinterpret_cast<const unsigned char*>(m.data()),
                         m.size(), sk_.data());
    return bytes(s.data(), s.size());
  }

  std::array<unsigned char, 8> id_{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
};

// A zip archive built in memory, entries in the order added.
class ZipBuilder {
 public:
  // Writes each entry twice, as a local record and as a directory record, whose method, CRC, sizes
  // and name must agree. Names go in unchecked, which lets tests add paths such as
  // "../../evil.exe".
  ZipBuilder& add(std::string name, std::string data, bool deflate = true) {
    std::string packed = data;
    std::uint16_t method = 0;
    if (deflate) {
      packed = raw_deflate(data);
      method = 8;
    }
    // Taken over the uncompressed bytes, whether or not the entry is deflated.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Must be read before the header is appended: it is where this local record starts, 0 for the
    // first entry.
    std::uint32_t offset = static_cast<std::uint32_t>(out_.size());
    // The fixed part of a local header is 30 bytes, so the name starts at offset + 30 and the data
    // right after it.
    put32(out_, 0x04034b50);
    put16(out_, 20);
    put16(out_, 0);
    put16(out_, method);
    put32(out_, 0);
    put32(out_, crc);
    put32(out_, static_cast<std::uint32_t>(packed.size()));
    put32(out_, static_cast<std::uint32_t>(data.size()));
    put16(out_, static_cast<std::uint16_t>(name.size()));
    put16(out_, 0);
    out_ += name;
    out_ += packed;
    put32(dir_, 0x02014b50);
    put16(dir_, 20);
    put16(dir_, 20);
    put16(dir_, 0);
    put16(dir_, method);
    put32(dir_, 0);
    put32(dir_, crc);
    put32(dir_, static_cast<std::uint32_t>(packed.size()));
    put32(dir_, static_cast<std::uint32_t>(data.size()));
    put16(dir_, static_cast<std::uint16_t>(name.size()));
    put16(dir_, 0);
    put16(dir_, 0);
    put16(dir_, 0);
    put16(dir_, 0);
    put32(dir_, 0);
    put32(dir_, offset);
    dir_ += name;
    ++count_;
    return *this;
  }

  // Changes no member, so entries can still be added afterwards. The local records must come
  // first, because the stored offsets count from the start of the archive. With no entries the
  // result is just the 22-byte end record.
  std::string build() const {
    std::string z = out_ + dir_;
    put32(z, 0x06054b50);
    put16(z, 0);
    put16(z, 0);
    put16(z, count_);
    put16(z, count_);
    put32(z, static_cast<std::uint32_t>(dir_.size()));
    put32(z, static_cast<std::uint32_t>(out_.size()));
    put16(z, 0);
    return z;
  }

 private:
  // Zip numbers are little-endian: 0x04034b50 comes out as the bytes 50 4B 03 04, "PK\x03\x04".
  static void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
  }
  static void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xffff));
    put16(s, static_cast<std::uint16_t>(v >> 16));
  }
  static std::string raw_deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits leave out the zlib header and checksum, as zip entries require.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() needs the initialised stream; a buffer of that size lets the single Z_FINISH
    // call below complete.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

  std::string out_;
  std::string dir_;
  std::uint16_t count_ = 0;
};

// Bytes that read as an NSIS installer and as an MSI package.
inline std::string fake_exe(std::string_view tail = "installer") {
  return "MZ" + std::string(tail);
}
inline std::string fake_msi(std::string_view tail = "package") {
  return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(tail);
}

}  // namespace testing_support
