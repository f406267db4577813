/*
 * Signs a player in to the account service, asks the service to confirm the stored sign-in and
 * signs out. Each operation gets its URL and client from `account_endpoint` and sends through a
 * ReplySink. Sign-in and "me" then pass through `exchange`, which turns transport failures and
 * HTTP statuses into one result, and `parse_reply`, which reads the JSON. What ties the calls
 * together is the account file: a sign-in saves the token there, and later calls load it for the
 * Authorization header.
 */
#include "morvane-launcher/account.h"

#include <fmt/format.h>

#include <array>

#include "morvane-engine/codes.h"
#include "morvane-engine/log.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/stored_account.h"
#include "quillet-core/text.h"

namespace morvane::launcher {

using quillet::json::FieldSpec;
using quillet::json::Reader;
using quillet::json::RecordSpec;
using quillet::json::Writer;
using JStatus = quillet::json::Status;

namespace {

// The position of a name is the index the switch in `read_account_reply` gets: 4 is "can_play", 8
// is "token". Change both together.
constexpr std::array<FieldSpec, 9> kReplyFields{{
    {"player_id", false},
    {"email", false},
    {"display_name", false},
    {"role", false},
    {"can_play", false},
    {"reason", false},
    {"window_open", false},
    {"window_until", false},
    {"token", false},
}};
constexpr RecordSpec kReplySpec{"struct AccountView", kReplyFields};

JStatus read_text(Reader& r, std::string& out) {
  out.assign(QTRY(r.string_view()));
  return {};
}

JStatus read_bool(Reader& r, bool& out) {
  out = QTRY(r.boolean());
  return {};
}

// The body of the final reply, up to a bound. The body of a 401 to "me" and of any reply
// to "logout" is left unread.
class ReplySink : public BodySink {
 public:
  explicit ReplySink(bool read_body = true) : read_body_(read_body) {}

  // The status is stored before the body is accepted or refused, so `exchange` can judge a reply
  // whose body was never read.
  bool on_head(const ResponseHead& head) override {
    status = head.status;
    got_head = true;
    if (head.status == 401 && stop_at_401) return false;
    return read_body_;
  }
  bool on_data(std::string_view piece) override {
    // Checked before the append, so `body` never grows past the bound; a reply of exactly that
    // size is still taken.
    if (body.size() + piece.size() > kMaxAccountReplyBytes) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  }

  // Has to be set before the request is sent, since `on_head` reads it.
  bool stop_at_401 = false;
  bool got_head = false;
  bool too_large = false;
  long status = 0;
  std::string body;

 private:
  bool read_body_;
};

CmdError unreachable(const HttpError& e) {
  return CmdError(code::net, fmt::format("нет связи с сервером аккаунтов: {}", e.message));
}

CmdError too_large() {
  // The shift turns bytes into whole megabytes: 1048576 gives 1.
  return CmdError(code::accounts,
                  fmt::format("ответ сервера аккаунтов больше {} МБ", kMaxAccountReplyBytes >> 20));
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Sends the request and reads the reply. Gives the 2xx body; every other outcome is the
// error it maps to, except a 401 when `sink.stop_at_401`, which gives no body and leaves
// the status in the sink.
CmdResult<std::optional<std::string>> exchange(const AccountEndpoint& ep, const HttpRequest& req,
                                               ReplySink& sink) {
  auto sent = ep.client.send(req, sink);
  if (!sent) {
    // Without a head there is no status to map, so the transport error is the whole answer.
    if (!sink.got_head) return quillet::fail(unreachable(sent.error()));
    // The body broke off: a 2xx needs it, an error reply counts it as empty.
    if (is_success(sink.status)) return quillet::fail(CmdError(code::net, sent.error().message));
    // Half of an error text must not reach the player as the service's message; with an empty body
    // `map_account_error` uses its own wording.
    sink.body.clear();
  }
  // Has to come before the 2xx check, which would turn this 401 into an error; `account_me` needs
  // it as "no longer signed in".
  if (sink.status == 401 && sink.stop_at_401) return std::optional<std::string>{};
  // Comes before the status check, so an oversized error reply is reported by its size and not by
  // its cut text.
  if (sink.too_large) return quillet::fail(too_large());
  if (!is_success(sink.status)) return quillet::fail(map_account_error(sink.status, sink.body));
  return std::optional<std::string>(std::move(sink.body));
}

CmdResult<AccountReply> parse_reply(std::string_view body) {
  auto reply = read_account_reply(body);
  if (!reply) return quillet::fail(CmdError(code::accounts, reply.error().to_string()));
  return std::move(reply).value();
}

HttpRequest bearer_request(std::string method, const Url& url, std::string_view token) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = url;
  req.header("Authorization", fmt::format("Bearer {}", token));
  return req;
}

// The service's own text, or `fallback` where it sent none.
CmdError auth_error(std::string text, std::string_view fallback) {
  if (text.empty()) return CmdError(code::auth, std::string(fallback));
  return CmdError(code::auth, std::move(text));
}

// The password goes as typed: white space may be part of it.
void write_credentials(Writer& w, std::string_view email, std::string_view password) {
  // Expects an object already open in `w` and leaves it open, so `register_body` can put its own
  // member in front.
  w.key("email");
  w.string(quillet::trim_white_space(email));
  w.key("password");
  w.string(password);
}

}  // namespace

quillet::json::JResult<AccountReply> read_account_reply(std::string_view bytes) {
  AccountReply out;
  AccountView& v = out.view;
  // The callback fills `out` piece by piece; a failure at any point returns the error, and the
  // partly filled reply is dropped.
  QTRY_VOID(quillet::json::read_document(bytes, [&](Reader& r) {
    return quillet::json::read_record(r, kReplySpec, [&](std::size_t i, Reader& rr) -> JStatus {
      switch (i) {
        case 0:
          v.player_id = QTRY(rr.i64());
          return {};
        case 1:
          return read_text(rr, v.email);
        case 2:
          return read_text(rr, v.display_name);
        case 3:
          return read_text(rr, v.role);
        case 4:
          return read_bool(rr, v.can_play);
        case 5:
          return read_text(rr, v.reason);
        case 6:
          return read_bool(rr, v.window_open);
        case 7:
          return read_text(rr, v.window_until);
        // Index 8, the token. It goes beside the view and not into it, so the view can be handed
        // on without the secret.
        default:
          return read_text(rr, out.token);
      }
    });
  }));
  return out;
}

// Uses the service's own member names, so what is written here can be read back by
// `read_account_reply`, with an empty token unless AccountReply sets another default.
void write_account_view(Writer& w, const AccountView& v) {
  w.begin_object();
  w.key("player_id");
  w.i64(v.player_id);
  w.key("email");
  w.string(v.email);
  w.key("display_name");
  w.string(v.display_name);
  w.key("role");
  w.string(v.role);
  w.key("can_play");
  w.boolean(v.can_play);
  w.key("reason");
  w.string(v.reason);
  w.key("window_open");
  w.boolean(v.window_open);
  w.key("window_until");
  w.string(v.window_until);
  w.end_object();
}

std::string account_view_json(const AccountView& v) {
  Writer w;
  write_account_view(w, v);
  return w.take();
}

CmdResult<AccountEndpoint> account_endpoint(std::string_view base_url, std::string_view operation) {
  Url base = QTRY(check_base_url(base_url));
  // `operation` is put into the path as it stands, so it must be a plain path segment such as
  // "login" or "me".
  auto url = parse_url(fmt::format("{}{}", kAccountPath, operation), &base);
  if (!url) return quillet::fail(CmdError(code::url, url.error()));
  HttpClient client = QTRY(build_client(base));
  return AccountEndpoint{std::move(client), std::move(url).value()};
}

// For 401, 400, 409 and 429 the service's trimmed text is the message; for other statuses the body
// is ignored and the status is named. A 409 with " taken " gives an auth error "taken", while a
// 500 with the same body gives an accounts error without it.
CmdError map_account_error(long status, std::string_view body) {
  const std::string text = quillet::u32_to_utf8(quillet::utf8_to_u32(body));
  std::string trimmed(quillet::trim_white_space(text));
  switch (status) {
    case 401:
      return auth_error(std::move(trimmed), "неверный адрес или пароль");
    case 400:
    case 409:
      return auth_error(std::move(trimmed), "");
    case 429:
      return auth_error(std::move(trimmed), "слишком много попыток, подождите");
    default:
      return CmdError(code::accounts, fmt::format("сервер аккаунтов: {}", status_text(status)));
  }
}

// Shared by login and registration, which differ in `operation` and `body`. The account file is
// written last, so a refused or unreadable reply leaves an earlier sign-in in place.
CmdResult<AccountView> account_request(std::string_view base_url, std::string_view operation,
                                       std::string_view body,
                                       const std::filesystem::path& account_file) {
  const AccountEndpoint ep = QTRY(account_endpoint(base_url, operation));
  HttpRequest req;
  req.method = "POST";
  req.url = ep.url;
  req.header("Content-Type", "application/json");
  req.body = std::string(body);
  ReplySink sink;
  auto bytes = QTRY(exchange(ep, req, sink));
  // `bytes` holds a value here: `exchange` gives none just for a sink with `stop_at_401`, and this
  // one leaves it false.
  AccountReply reply = QTRY(parse_reply(*bytes));
  if (reply.token.empty()) return quillet::fail(CmdError(code::accounts, "сервер не выдал вход"));
  // The token is moved out, but the email and name are copied, because the view is still logged
  // and returned below.
  StoredAccount stored{std::move(reply.token), reply.view.email, reply.view.display_name};
  if (auto saved = stored.save(account_file); !saved)
    return quillet::fail(CmdError(code::io, quillet::os_error_message(saved.error())));
  log::info(kAccountLog, "аккаунт: вход {} ({})", reply.view.display_name, reply.view.role);
  return std::move(reply.view);
}

// Three outcomes: a confirmed account, none when no sign-in could be loaded or the service
// answered 401, and an error when the question could not be settled. An error keeps the account
// file, so being offline does not sign the player out.
CmdResult<std::optional<ConfirmedAccount>> account_me(std::string_view base_url,
                                                      const std::filesystem::path& account_file) {
  auto stored = StoredAccount::load(account_file);
  // Returns before the endpoint is built, so a player who is not signed in causes no request and
  // no URL error.
  if (!stored) return std::optional<ConfirmedAccount>{};
  const AccountEndpoint ep = QTRY(account_endpoint(base_url, "me"));
  ReplySink sink;
  sink.stop_at_401 = true;
  auto bytes = QTRY(exchange(ep, bearer_request("GET", ep.url, stored->token), sink));
  if (!bytes) {
    log::info(kAccountLog, "аккаунт: вход устарел");
    StoredAccount::remove(account_file);
    return std::optional<ConfirmedAccount>{};
  }
  AccountReply reply = QTRY(parse_reply(*bytes));
  // A token in this reply is not the stored one's replacement: the stored one is what
  // the service has just confirmed.
  return std::optional<ConfirmedAccount>(
      ConfirmedAccount{std::move(reply.view), std::move(stored->token)});
}

// `base_url()` returns a copy, so the settings lock is not held while the service is asked.
CmdResult<std::optional<ConfirmedAccount>> account_me(AppState& state) {
  return account_me(state.base_url(), account_path(state));
}

// The token is loaded before the file is removed, because the request needs it. Telling the
// service is best effort: a bad URL or failed send is ignored, and the file is removed in either
// case.
void account_logout(std::string_view base_url, const std::filesystem::path& account_file) {
  if (auto stored = StoredAccount::load(account_file)) {
    if (auto ep = account_endpoint(base_url, "logout")) {
      ReplySink sink(/*read_body=*/false);
      (void)ep->client.send(bearer_request("POST", ep->url, stored->token), sink);
    }
  }
  StoredAccount::remove(account_file);
}

std::string login_body(std::string_view email, std::string_view password) {
  Writer w;
  w.begin_object();
  write_credentials(w, email, password);
  w.end_object();
  return w.take();
}

// The display name is trimmed like the email: " Fox " is sent as "Fox", while a password " Fox "
// keeps its spaces.
std::string register_body(std::string_view email, std::string_view password,
                          std::string_view display_name) {
  Writer w;
  w.begin_object();
  w.key("display_name");
  w.string(quillet::trim_white_space(display_name));
  write_credentials(w, email, password);
  w.end_object();
  return w.take();
}

}  // namespace morvane::launcher
