#pragma once
// The stored sign-in: "account.json" in the launcher's data folder, the session token
// protected for the current user (protect.h).
//
// Saves, removals and the rewrite of an old plain-form file are serialised within the
// process; every change goes through "account.tmp" (created readable by the user only)
// and one rename, so a reader never sees half a file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quillet-core/result.h"

namespace morvane::launcher {

class AppState;

struct StoredAccount {
  std::string token;
  std::string email;
  std::string display_name;

  bool operator==(const StoredAccount&) const = default;

  // None when the file is missing, unreadable, not a valid record, holds an empty token
  // or a token that does not open for this user. The file is never deleted here; a
  // valid file in the old plain form is rewritten in the protected form at once.
  static std::optional<StoredAccount> load(const std::filesystem::path& file);
  // Creates the folder when missing and replaces the file.
  quillet::Result<void, std::error_code> save(const std::filesystem::path& file) const;
  // Deletes the file; every failure, a missing file included, is ignored.
  static void remove(const std::filesystem::path& file);
};

// "account.json" in the state's data folder.
std::filesystem::path account_path(const AppState& state);

// How the token is protected in the file; user() is the real one.
struct TokenProtection {
  std::function<quillet::Result<std::string, std::error_code>(std::string_view)> protect;
  std::function<std::optional<std::string>(std::string_view)> unprotect;

  static const TokenProtection& user();
};

// The file's text and its reading, for the store and the fuzz target.
struct ParsedStoredAccount {
  StoredAccount account;
  bool plain_form = false;  // read from "token", not "token_protected"
};
std::optional<ParsedStoredAccount> parse_stored_account(std::string_view text,
                                                        const TokenProtection& protection);
// Indented JSON: "token_protected" (standard base64), "email", "display_name".
quillet::Result<std::string, std::error_code> stored_account_text(
    const StoredAccount& account, const TokenProtection& protection);

}  // namespace morvane::launcher
