#pragma once
// The account client: sign-in, registration, sign-out and the check of the stored
// sign-in against the maker's account service.
//
// Every call blocks until its request has ended; the commands that use them run on the
// shell's asynchronous runtime. No lock is held while a request runs. The session token
// never leaves this module except towards the service (as a bearer token) and towards
// the game (ConfirmedAccount::token, for "{auth.token}"): it is never written into a log
// line, a message or the page's JSON form.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "morvane-engine/error.h"
#include "morvane-engine/net.h"
#include "morvane-engine/url.h"
#include "quillet-core/json.h"

namespace morvane::launcher {

class AppState;

// Log target of the account lines.
inline constexpr std::string_view kAccountLog = "morvane_launcher_lib::account";

// The signed-in player as the service describes them.
struct AccountView {
  std::int64_t player_id = 0;
  std::string email;
  std::string display_name;
  std::string role;
  bool can_play = false;
  std::string reason;
  bool window_open = false;
  std::string window_until;

  bool operator==(const AccountView&) const = default;
};

// A 2xx reply of login, register or "me": the view and the session token beside it
// (empty when the reply carries none).
struct AccountReply {
  AccountView view;
  std::string token;
};

// Strict: one object (or the array of the members in order, token last); every member
// optional with its default; a duplicate, a null or a wrong type fails, naming
// "struct AccountView" where the record is meant.
quillet::json::JResult<AccountReply> read_account_reply(std::string_view bytes);

// The page's form: the eight members in order, compact, never the token.
void write_account_view(quillet::json::Writer& w, const AccountView& v);
std::string account_view_json(const AccountView& v);

// The service's path below the base URL's host.
inline constexpr std::string_view kAccountPath = "/svc/accounts/v1/launcher/";

// Replies longer than this are refused, so a hostile service cannot fill memory.
inline constexpr std::size_t kMaxAccountReplyBytes = std::size_t{1} << 20;

struct AccountEndpoint {
  HttpClient client;
  Url url;
};

// The URL of `operation` ("login", "register", "logout", "me") on the host of the
// checked base URL, and a fresh client for it. "E_URL" for a base URL that is not https
// (plain http only on a loopback host) or a URL that cannot be made; the client
// builder's error as it is.
CmdResult<AccountEndpoint> account_endpoint(std::string_view base_url, std::string_view operation);

// The error of a reply whose status is outside 200-299, from its status and its body as
// received (invalid UTF-8 is replaced by U+FFFD here, white space trimmed).
CmdError map_account_error(long status, std::string_view body);

// A login or registration: POSTs `body` (compact JSON) to `operation`, reads the view,
// stores the sign-in in `account_file` and logs "аккаунт: вход {display_name} ({role})".
// Nothing is stored on any failure.
CmdResult<AccountView> account_request(std::string_view base_url, std::string_view operation,
                                       std::string_view body,
                                       const std::filesystem::path& account_file);

// The player of the stored sign-in, with the token the service has just confirmed.
struct ConfirmedAccount {
  AccountView view;
  std::string token;
};

// Asks "me" about the stored sign-in. nullopt: no stored sign-in, or the service answered
// 401 (which removed it and logged "аккаунт: вход устарел"). Other failures: the error of
// the account error mapping, "E_NET" and the rest.
CmdResult<std::optional<ConfirmedAccount>> account_me(std::string_view base_url,
                                                      const std::filesystem::path& account_file);
// The same with the base URL of the settings (the built-in one when none is set), copied
// under the settings lock, which is released before the request, and the stored sign-in
// of the state's data folder.
CmdResult<std::optional<ConfirmedAccount>> account_me(AppState& state);

// Sends the logout of the stored sign-in, whatever comes of it, then removes the stored
// sign-in. Never fails.
void account_logout(std::string_view base_url, const std::filesystem::path& account_file);

// The request bodies: compact, keys in byte order, e-mail and display name trimmed of
// Unicode White_Space, the password exactly as given.
std::string login_body(std::string_view email, std::string_view password);
std::string register_body(std::string_view email, std::string_view password,
                          std::string_view display_name);

}  // namespace morvane::launcher
