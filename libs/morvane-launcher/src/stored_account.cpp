/*
 * Keeps the signed-in account in a JSON file, with the token sealed by a TokenProtection and then
 * written as base64. Loading reads the bytes, parses them and, when the token was found in plain
 * form, writes the file anew in sealed form. Saving seals first, writes a temporary file beside
 * the target and renames it into place. Saves, removals and the rewrite inside a load share one
 * mutex; the first read of a load takes no lock.
 */
#include "morvane-launcher/stored_account.h"

#include <sodium.h>

#include <array>
#include <mutex>

#include "morvane-engine/sys.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/private_files.h"
#include "morvane-launcher/protect.h"
#include "quillet-core/json.h"

namespace morvane::launcher {

using quillet::json::FieldSpec;
using quillet::json::Reader;
using quillet::json::RecordSpec;
using JStatus = quillet::json::Status;

namespace {

// Saves, removals and rewrites of the stored sign-in, one at a time.
std::mutex& store_mutex() {
  static std::mutex m;
  return m;
}

std::string to_base64(std::string_view bytes) {
  // The computed length counts a terminating NUL, which the encoder also writes: 4 bytes need 8
  // characters plus 1, so the buffer holds 9 and the result 8.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> from_base64(std::string_view text) {
  // Room for the longest possible output: 8 characters give 8 / 4 * 3 + 3 = 9 bytes, where at most
  // 6 are needed. The extra 3 cover what the division drops.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success, so the comparison with the end of the text is what rejects trailing characters.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

bool is_utf8(std::string_view s) {
  // The strict reader checks UTF-8: a quoted string of the bytes must read back.
  std::string doc = quillet::json::quoted(s);
  Reader r(doc);
  return r.string().ok();
}

// The position of a name here is the index that parse_stored_account switches on, so the two must
// change together.
constexpr std::array<FieldSpec, 4> kFileFields{{
    {"token_protected", false},
    {"token", false},
    {"email", true},
    {"display_name", true},
}};
constexpr RecordSpec kFileSpec{"struct StoredAccount", kFileFields};

// A missing file and an unreadable one both come back as an empty optional.
std::optional<std::string> read_bytes(const std::filesystem::path& file) {
  auto bytes = sys::read_file(file);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// The caller must hold store_mutex(): the temporary name is fixed (account.json gives
// account.tmp), so two saves at once would write the same file.
quillet::Result<void, std::error_code> save_locked(const StoredAccount& account,
                                                   const std::filesystem::path& file) {
  auto text = stored_account_text(account, TokenProtection::user());
  if (!text) return quillet::fail(text.error());
  if (auto ec = create_private_dirs(file.parent_path())) return quillet::fail(ec);
  auto tmp = file;
  tmp.replace_extension(".tmp");
  if (auto ec = write_private_file(tmp, *text)) return quillet::fail(ec);
  // The target is replaced after the whole text has been written, so an earlier failure leaves the
  // previous sign-in in place.
  if (auto ec = sys::rename_replace(tmp, file)) return quillet::fail(ec);
  return {};
}

}  // namespace

const TokenProtection& TokenProtection::user() {
  static const TokenProtection p{
      [](std::string_view plain) { return protect_for_user(plain); },
      [](std::string_view sealed) { return unprotect_for_user(sealed); },
  };
  return p;
}

std::optional<ParsedStoredAccount> parse_stored_account(std::string_view text,
                                                        const TokenProtection& protection) {
  std::optional<std::string> sealed;
  std::optional<std::string> plain;
  ParsedStoredAccount out;
  // The file is an object; the array form of records is not one of its forms.
  {
    Reader r(text);
    auto kind = r.peek();
    if (!kind || *kind != quillet::json::Kind::Object) return std::nullopt;
  }
  auto read = quillet::json::read_document(text, [&](Reader& r) {
    return quillet::json::read_record(r, kFileSpec, [&](std::size_t i, Reader& rr) -> JStatus {
      switch (i) {
        case 0:
          // Copied into an owned string, because decoding happens after the document has been
          // read.
          sealed.emplace(QTRY(rr.string_view()));
          return {};
        case 1:
          plain.emplace(QTRY(rr.string_view()));
          return {};
        case 2:
          out.account.email = QTRY(rr.string());
          return {};
        default:
          out.account.display_name = QTRY(rr.string());
          return {};
      }
    });
  });
  if (!read) return std::nullopt;
  // The sealed form wins when both are present, and one that cannot be decoded or unsealed fails
  // the parse instead of falling back to the plain token.
  if (sealed) {
    auto bytes = from_base64(*sealed);
    if (!bytes) return std::nullopt;
    auto token = protection.unprotect(*bytes);
    // Unsealing yields raw bytes that the JSON reader has not checked, hence the UTF-8 test on
    // this path.
    if (!token || !is_utf8(*token)) return std::nullopt;
    out.account.token = std::move(*token);
  } else if (plain) {
    out.account.token = std::move(*plain);
    out.plain_form = true;
  } else {
    return std::nullopt;
  }
  // An empty token counts as no account, whichever form it came in.
  if (out.account.token.empty()) return std::nullopt;
  return out;
}

quillet::Result<std::string, std::error_code> stored_account_text(
    const StoredAccount& account, const TokenProtection& protection) {
  // Sealed bytes need not be valid text, so they go into the JSON as base64. The plain "token" key
  // is not written, which is how a rewrite gets rid of it.
  auto sealed = protection.protect(account.token);
  if (!sealed) return quillet::fail(sealed.error());
  quillet::json::Writer w("  ");
  w.begin_object();
  w.key("token_protected");
  w.string(to_base64(*sealed));
  w.key("email");
  w.string(account.email);
  w.key("display_name");
  w.string(account.display_name);
  w.end_object();
  return w.take();
}

std::filesystem::path account_path(const AppState& state) {
  return state.ops().data_dir / "account.json";
}

std::optional<StoredAccount> StoredAccount::load(const std::filesystem::path& file) {
  auto bytes = read_bytes(file);
  if (!bytes) return std::nullopt;
  auto parsed = parse_stored_account(*bytes, TokenProtection::user());
  if (!parsed) return std::nullopt;
  if (parsed->plain_form) {
    // The old form keeps the token in the clear: protect it now rather than at the next
    // sign-in, unless the file changed meanwhile (a sign-out must not be undone).
    std::lock_guard lock(store_mutex());
    // Compares whole contents under the lock: after a removal the second read is empty, after
    // another save the bytes differ, and in both cases nothing is written. A failed rewrite is
    // ignored, since the account is usable and a later load tries again.
    if (read_bytes(file) == bytes) (void)save_locked(parsed->account, file);
  }
  return std::move(parsed->account);
}

quillet::Result<void, std::error_code> StoredAccount::save(
    const std::filesystem::path& file) const {
  std::lock_guard lock(store_mutex());
  return save_locked(*this, file);
}

void StoredAccount::remove(const std::filesystem::path& file) {
  std::lock_guard lock(store_mutex());
  std::error_code ec;
  // The error_code overload does not throw on file system errors, and an absent file is no error.
  std::filesystem::remove(file, ec);
}

}  // namespace morvane::launcher
