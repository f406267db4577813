/*
 * Maps operation names to service paths and hands scripted answers, defaults and request queries
 * to the one test server it holds. Scripting and querying both build their key with path(), so an
 * operation must be spelled the same way in each call. Reply bodies are JSON made from a Player.
 */
#include "fake-accounts/fake_accounts.h"

#include <nlohmann/json.hpp>

namespace fake_accounts {

std::string reply_body(const Player& p, std::optional<std::string_view> token) {
  nlohmann::ordered_json j{
      {"player_id", p.player_id},       {"email", p.email},
      {"display_name", p.display_name}, {"role", p.role},
      {"can_play", p.can_play},         {"reason", p.reason},
      {"window_open", p.window_open},   {"window_until", p.window_until},
  };
  // Without a token the key is absent, not null; an empty token still writes an empty string.
  if (token) j["token"] = std::string(*token);
  return j.dump();
}

Service::Service() = default;

std::string Service::base_url(std::string_view path) const {
  return server_.url(path);
}

std::string Service::path(std::string_view operation) {
  return "/svc/accounts/v1/launcher/" + std::string(operation);
}

void Service::push(std::string_view operation, Answer answer) {
  server_.push(path(operation), std::move(answer));
}

void Service::set_default(std::string_view operation, Answer answer) {
  server_.set_default(path(operation), std::move(answer));
}

Answer Service::signed_in(const Player& player, std::optional<std::string_view> token) {
  Answer a = Answer::ok(reply_body(player, token));
  a.headers.emplace_back("Content-Type", "application/json");
  return a;
}

std::string Service::other_host_url(std::string_view operation) const {
  return server_.url(path(operation), "localhost");
}

Answer Service::redirect_to_other_host(std::string_view operation) const {
  return Answer::redirect(other_host_url(operation));
}

std::vector<Request> Service::requests(std::string_view operation) const {
  return server_.requests(path(operation));
}

std::vector<std::string> Service::bearer_tokens(std::string_view operation) const {
  std::vector<std::string> out;
  for (const auto& r : requests(operation)) {
    auto h = r.authorization();
    constexpr std::string_view kBearer = "Bearer ";
    // Adds one entry per request, so indexes match those of requests(operation). The prefix match
    // is case-sensitive: "bearer abc" gives an empty string.
    out.push_back(h && h->starts_with(kBearer) ? h->substr(kBearer.size()) : std::string());
  }
  return out;
}

std::string closed_base_url() {
  std::string url;
  {
    // The inner scope destroys the server before the return, which frees the port; the URL text is
    // taken while the server still exists.
    testserver::Server gone;
    url = gone.url("/launcher/");
  }
  return url;
}

}  // namespace fake_accounts
