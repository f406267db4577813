#pragma once
// Per-user data protection: bytes protected here open again only for the same user of
// the same machine. Windows: the system data-protection service in the current user's
// scope (no prompt, no extra entropy). Linux: XChaCha20-Poly1305 under a random key of
// the user's own, kept in a 0600 file inside a 0700 folder that is not the launcher's
// data folder, so a copied "account.json" opens nowhere else.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quillet-core/result.h"

namespace morvane::launcher {

quillet::Result<std::string, std::error_code> protect_for_user(std::string_view plain);
// None when the bytes were not protected for this user here, or were changed.
std::optional<std::string> unprotect_for_user(std::string_view protected_bytes);

// Linux: the folder of the key: MORVANE_KEY_DIR when set, else "morvane-launcher" in
// $XDG_CONFIG_HOME (or ~/.config). Windows: not used (empty).
inline constexpr const char* kKeyDirVariable = "MORVANE_KEY_DIR";
std::filesystem::path user_key_dir();

}  // namespace morvane::launcher
