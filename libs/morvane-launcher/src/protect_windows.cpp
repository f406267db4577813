// Per-user protection on Windows: the system data-protection service in the current
// user's scope, without a prompt and without extra entropy.

#include <windows.h>

#include <dpapi.h>

#include "morvane-launcher/protect.h"

namespace morvane::launcher {

namespace {

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// The blob borrows the bytes of s, which must stay alive while it is used. The cast is there
// because the field is not const; the calls below use the blob as input only.
DATA_BLOB blob_of(std::string_view s) {
  return {static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

// Copies the result, then wipes and frees the buffer the system allocated, so b must not be used
// afterwards.
std::string take_blob(DATA_BLOB& b) {
  std::string out(reinterpret_cast<const char*>(b.pbData), b.cbData);
  ::SecureZeroMemory(b.pbData, b.cbData);
  ::LocalFree(b.pbData);
  return out;
}

}  // namespace

// There is no key folder here, as the system service looks after the keys itself.
std::filesystem::path user_key_dir() {
  return {};
}

quillet::Result<std::string, std::error_code> protect_for_user(std::string_view plain) {
  // A blob holds its length in a DWORD; a larger size would be cut short.
  if (plain.size() > MAXDWORD)
    return quillet::fail(std::make_error_code(std::errc::value_too_large));
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return quillet::fail(last_error());
  return take_blob(out);
}

// Too much input and a refusal by the system both give nullopt, without a reason.
std::optional<std::string> unprotect_for_user(std::string_view protected_bytes) {
  if (protected_bytes.size() > MAXDWORD) return std::nullopt;
  DATA_BLOB in = blob_of(protected_bytes);
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
    return std::nullopt;
  return take_blob(out);
}

}  // namespace morvane::launcher
