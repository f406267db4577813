// Per-user protection on Linux: XChaCha20-Poly1305 (libsodium; its AES-GCM needs
// processor support that not every machine has) under a random 32-byte key in
// "account.key", a 0600 file inside a 0700 folder owned by the user.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "morvane-engine/posix_fd.h"
#include "morvane-launcher/protect.h"

namespace morvane::launcher {

namespace {

constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// 24 bytes, long enough to pick at random for each message without keeping a counter.
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::string_view kKeyFileName = "account.key";
// Binds the sealed bytes to their use.
constexpr std::string_view kContext = "morvane-launcher account token v1";

using Key = std::array<unsigned char, kKeyBytes>;

using sys::detail::Fd;
using sys::detail::last_error;

// Drops what was written from the front of the view until nothing is left, as write() may take
// less than asked.
std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

bool sodium_ready() {
  // sodium_init() returns 1 when the library was already set up, so only a negative result is a
  // failure. The static runs it once, even with several threads.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The key folder, made when missing; one that belongs to someone else is refused, and
// one of ours that others may enter is closed to them.
std::error_code ensure_private_dir(const std::filesystem::path& dir, bool create) {
  std::error_code ec;
  // Without create nothing is made, and a missing folder comes back as the error of lstat() below.
  // Missing parents get the default mode; only the last folder is made 0700.
  if (create) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return ec;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  }
  struct stat st {};
  // lstat() does not follow links, so a link in place of the folder is refused as not a directory.
  if (::lstat(dir.c_str(), &st) != 0) return last_error();
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (st.st_uid != ::geteuid()) return std::make_error_code(std::errc::permission_denied);
  // Looks only at the group and other bits: 0755 is tightened to 0700, while 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return last_error();
  return {};
}

std::error_code read_key(const std::filesystem::path& file, Key& key) {
  // O_NOFOLLOW makes the open fail when the key file itself is a link.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return last_error();
  struct stat st {};
  // Asks about the open descriptor, not the path, so the checks apply to the very file that is
  // read below.
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return std::make_error_code(std::errc::permission_denied);
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) return last_error();
  // Only a file of exactly the key's length is taken; a shorter or longer one is an error and is
  // not replaced.
  if (st.st_size != static_cast<off_t>(key.size()))
    return std::make_error_code(std::errc::invalid_argument);
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd.get(), key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file before the key is full means that the file shrank after the size check, so a
    // partial key is never reported as success.
    if (n <= 0) return n < 0 ? last_error() : std::make_error_code(std::errc::invalid_argument);
    got += static_cast<std::size_t>(n);
  }
  return {};
}

// A new key appears whole or not at all: it is written under a temporary name and
// linked into place, and when another process won the race its key is the one used.
std::error_code create_key(const std::filesystem::path& dir, Key& key) {
  const auto file = dir / kKeyFileName;
  // The temporary file sits in the same folder because a hard link cannot cross file systems.
  // mkostemp() writes the chosen name back into tmpl, so tmp can be set only after the call.
  std::string tmpl = (dir / "account.key.XXXXXX").string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) return last_error();
  const std::filesystem::path tmp = tmpl;
  Key fresh;
  randombytes_buf(fresh.data(), fresh.size());
  std::error_code ec =
      write_all(fd.get(), {reinterpret_cast<const char*>(fresh.data()), fresh.size()});
  // The bytes are synced before the link, so the final name should not outlive a crash without its
  // contents.
  if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
  if (!ec) ec = fd.close();
  // Unlike a rename, link() never replaces an existing file. EEXIST means another process was
  // first, which is not an error here.
  if (!ec && ::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) ec = last_error();
  ::unlink(tmp.c_str());
  sodium_memzero(fresh.data(), fresh.size());
  if (ec) return ec;
  // Reads the key back from the file instead of using fresh, so the winner and the loser of a race
  // end up with the same key.
  return read_key(file, key);
}

std::error_code user_key(bool create, Key& key) {
  if (!sodium_ready()) return std::make_error_code(std::errc::operation_not_supported);
  const auto dir = user_key_dir();
  if (dir.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (auto ec = ensure_private_dir(dir, create)) return ec;
  auto ec = read_key(dir / kKeyFileName, key);
  // A key is created only when the file is missing. After any other failure the existing file
  // stays, since a new key could not open what the old one sealed.
  if (ec == std::errc::no_such_file_or_directory && create) ec = create_key(dir, key);
  return ec;
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// The first usable variable wins. The override is taken as it is, while the other two count only
// when absolute: HOME=/home/u gives /home/u/.config/morvane-launcher. An empty result makes
// user_key() fail.
std::filesystem::path user_key_dir() {
  if (const char* v = std::getenv(kKeyDirVariable); v != nullptr && *v != '\0') return v;
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v != nullptr && *v == '/')
    return std::filesystem::path(v) / "morvane-launcher";
  if (const char* v = std::getenv("HOME"); v != nullptr && *v == '/')
    return std::filesystem::path(v) / ".config" / "morvane-launcher";
  return {};
}

quillet::Result<std::string, std::error_code> protect_for_user(std::string_view plain) {
  Key key;
  if (auto ec = user_key(true, key)) return quillet::fail(ec);
  // The layout is nonce, ciphertext, tag: 10 bytes of text become 24 + 10 + 16 = 50.
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  // A nonce must not repeat under the same key, so each call draws a new one; sealing the same
  // text twice gives different bytes.
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long len = 0;
  // kContext is authenticated but not stored, so unprotect_for_user() must pass the same bytes or
  // decryption fails.
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &len, bytes_of(plain),
                                             plain.size(), bytes_of(kContext), kContext.size(),
                                             nullptr, nonce, key.data());
  sodium_memzero(key.data(), key.size());
  out.resize(kNonceBytes + len);
  return out;
}

std::optional<std::string> unprotect_for_user(std::string_view protected_bytes) {
  // Shorter input cannot hold a nonce and a tag, and would make the size computed for out wrap
  // round.
  if (protected_bytes.size() < kNonceBytes + kTagBytes) return std::nullopt;
  Key key;
  // Passes false because a newly made key could not open older data.
  if (user_key(false, key)) return std::nullopt;
  const auto* nonce = bytes_of(protected_bytes);
  std::string out(protected_bytes.size() - kNonceBytes - kTagBytes, '\0');
  unsigned long long len = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(out.data()), &len, nullptr, nonce + kNonceBytes,
      protected_bytes.size() - kNonceBytes, bytes_of(kContext), kContext.size(), nonce, key.data());
  sodium_memzero(key.data(), key.size());
  // A wrong key, changed bytes or another context all end here, and the caller is not told which.
  if (rc != 0) return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace morvane::launcher
