#pragma once
// A fake of the maker's account service on 127.0.0.1 for tests: each operation ("login",
// "register", "logout", "me") plays its scripted answers (status, body, delay, a redirect
// to another host), then its default; every request is recorded with its bearer token.
// An unreachable service is closed_base_url(): a port nothing listens on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-testserver/test_server.h"

namespace fake_accounts {

using testserver::Answer;
using testserver::Request;

// A reply body of login, register or "me" as the service writes it.
struct Player {
  std::int64_t player_id = 7;
  std::string email = "player@example.test";
  std::string display_name = "Игрок";
  std::string role = "tester";
  bool can_play = true;
  std::string reason;
  bool window_open = true;
  std::string window_until = "2030-01-01T00:00:00Z";
};

// The JSON of `player`, with "token" when one is given.
std::string reply_body(const Player& player, std::optional<std::string_view> token = {});

class Service {
 public:
  Service();

  // "http://127.0.0.1:<port>" followed by `path`: the launcher's base URL.
  std::string base_url(std::string_view path = "/launcher/") const;
  // The service path of an operation: "/svc/accounts/v1/launcher/<operation>".
  static std::string path(std::string_view operation);

  void push(std::string_view operation, Answer answer);
  void set_default(std::string_view operation, Answer answer);
  // A 200 with the player and, when given, a token.
  static Answer signed_in(const Player& player, std::optional<std::string_view> token);
  // A 302 to the same port on "localhost": another host to the launcher, which has the
  // service as "127.0.0.1".
  Answer redirect_to_other_host(std::string_view operation) const;
  std::string other_host_url(std::string_view operation) const;

  std::vector<Request> requests() const { return server_.requests(); }
  std::vector<Request> requests(std::string_view operation) const;
  // The token after "Bearer " of each request to `operation` (empty when none came).
  std::vector<std::string> bearer_tokens(std::string_view operation) const;

  testserver::Server& server() { return server_; }

 private:
  testserver::Server server_;
};

// A loopback base URL on which nothing listens (a port taken and given back).
std::string closed_base_url();

}  // namespace fake_accounts
