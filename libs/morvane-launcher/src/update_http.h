#pragma once
// The self-update service's HTTP client: one GET at a time on libcurl.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "morvane-launcher/update_feed.h"

namespace morvane::launcher::update_http {

struct Client {
  std::string user_agent;
  std::string ca_pem;  // empty: the system's store
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds read_timeout{30000};
  std::uint64_t max_body = 0;
};

struct Reply {
  long status = 0;
  std::string body;
};

// A GET with the one header "Accept"; redirects followed. The error: the client's text.
UpdateResult<Reply> get(const Client& client, const std::string& url, std::string_view accept);

// A JSON reply's body as the client decodes it: a body that is no JSON document at all
// fails with the reader's text.
UpdateResult<void> decode_json(std::string_view body);

// Sets up `easy` to verify servers against the operating system's trust store.
void use_system_trust_store(CURL* easy);

}  // namespace morvane::launcher::update_http
