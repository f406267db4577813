#pragma once
// The HTTPS client of the engine and of the account client, on libcurl.
//
// Rules every request follows: user agent "MorvaneLauncher/0.1.0", HTTP/1.1, the
// server's certificate checked against the system's trust store, connect time-out
// (TLS handshake included) and an idle read time-out that restarts with every piece of
// data, no limit on a request as a whole. Redirects are followed here, not by curl: at
// most 5 and only to the base URL's host. Plain http only when the base URL's host is a
// loopback host.
//
// A transfer is set up by HttpTransfer, which owns one easy handle: run it with
// curl_easy_perform (HttpClient::send does), or drive it with a multi handle:
//   add easy() to the multi; when curl reports it done with a code, remove it and call
//   on_done(code); if that gives false, add easy() again (a redirect is being followed).
// The idle read time-out is kept from curl's progress callback, so a multi driver must
// let curl run (curl_multi_perform) at least once a second, as curl_multi_poll with a
// time-out of at most 1000 ms does. Remove the handle from the multi before destroying
// the transfer.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane-engine/clock.h"
#include "morvane-engine/error.h"
#include "morvane-engine/url.h"
#include "quillet-core/result.h"

namespace morvane {

// The standard reason phrase of a status, "<unknown status code>" for a number without
// one.
std::string_view reason_phrase(long status);
// The number, a blank and the reason phrase: "404 Not Found".
std::string status_text(long status);

// Parses a base URL of the content service and gives it with a path ending in "/".
// Only https, or http on "localhost", "127.0.0.1" or "[::1]". Fails with "E_URL".
CmdResult<Url> check_base_url(std::string_view text);

// A failure of the client. `message` is the client's own text; it never holds the
// credentials a URL may carry.
struct HttpError {
  bool timeout = false;
  std::string message;
};

// "E_TIMEOUT" for a time-out, else "E_NET"; the message is the client's text.
CmdError net_error(const HttpError& e);

struct ClientTimeouts {
  // Establishing the connection, TLS handshake included.
  std::chrono::milliseconds connect{10000};
  // Waiting for data from the server once connected; restarts with every piece.
  std::chrono::milliseconds read{30000};
};

enum class RedirectAction { Follow, Stop, Fail };

struct RedirectDecision {
  RedirectAction action = RedirectAction::Stop;
  std::string error;  // with Fail
};

// The redirect rule. `requested`: the URLs already requested in this chain, the first
// request included. Fails once 6 have been requested; follows only to `base_host`
// (byte for byte, as the URL parser writes hosts); otherwise stops, so the 3xx itself
// becomes the response.
RedirectDecision redirect_policy(std::string_view base_host, const Url& next,
                                 std::span<const std::string> requested);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  Url url;
  HttpHeaders headers;  // names as they are to be sent
  std::string body;     // sent when non-empty or when the method is not GET

  HttpRequest& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// The status and headers of the final response of a transfer.
struct ResponseHead {
  long status = 0;
  HttpHeaders headers;  // names in lower case, in the order received
  Url url;              // the URL that gave this response

  // First header of that name (give it in lower case).
  std::optional<std::string> header(std::string_view name) const;
  // Content-Length, when present and a plain decimal number.
  std::optional<std::uint64_t> content_length() const;
};

// Receives the final response of a transfer; redirect responses that are followed
// never reach it. Returning false from either call ends the transfer at once; the
// transfer then counts as successful and the sink knows why it stopped.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Once, before any piece of the body.
  virtual bool on_head(const ResponseHead& head) { return true; }
  // Each piece of the body as it arrives.
  virtual bool on_data(std::string_view piece) = 0;
  // Asked before each piece of the body. True holds the piece back: the transfer stops
  // receiving until HttpTransfer::resume(), which delivers it. Only for transfers driven
  // by a multi handle; the held time does not count towards the idle read time-out.
  virtual bool hold() { return false; }
};

namespace detail {
struct ClientState;
}

// A configured client: cheap to copy, safe to use from several threads at once.
class HttpClient {
 public:
  const std::string& base_host() const;
  bool https_only() const;
  const ClientTimeouts& timeouts() const;

  // Sends the request, following redirects by the rule, and delivers the final
  // response to `sink`. Blocks until the transfer ends.
  quillet::Result<ResponseHead, HttpError> send(const HttpRequest& request, BodySink& sink) const;

 private:
  friend CmdResult<HttpClient> build_client(const Url& base, const ClientTimeouts& timeouts);
  friend class HttpTransfer;
  explicit HttpClient(std::shared_ptr<const detail::ClientState> s) : state_(std::move(s)) {}
  std::shared_ptr<const detail::ClientState> state_;
};

// The client for a base URL checked by check_base_url.
CmdResult<HttpClient> build_client(const Url& base);
CmdResult<HttpClient> build_client(const Url& base, const ClientTimeouts& timeouts);

// One request with its redirects, on one easy handle.
class HttpTransfer {
 public:
  // `sink` must outlive the transfer.
  HttpTransfer(HttpClient client, HttpRequest request, BodySink& sink);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  // The handle, set up for the next hop; null once the transfer is over.
  CURL* easy() const { return finished_ ? nullptr : easy_; }
  // To be called with the code curl gave for easy(). True: the transfer is over and
  // result() holds its outcome. False: a redirect is to be followed and easy() is set up
  // for it; run (or add) it again.
  bool on_done(CURLcode code);
  // Runs every hop with curl_easy_perform.
  void run();
  // Whether the sink is holding a piece back (BodySink::hold).
  bool held() const;
  // Delivers the held piece and receives on. Call from the driving loop, never from
  // inside a callback of this transfer. Another code than CURLE_OK: the transfer failed
  // while the piece was delivered (the sink may have stopped it), and curl may not report
  // it done before the server sends again; remove easy() from the multi and call
  // on_done with that code.
  CURLcode resume();
  const quillet::Result<ResponseHead, HttpError>& result() const { return result_; }

  struct Hop;

 private:
  void start_hop();
  void finish(quillet::Result<ResponseHead, HttpError> r);

  HttpClient client_;
  HttpRequest request_;
  BodySink& sink_;
  CURL* easy_ = nullptr;
  std::unique_ptr<Hop> hop_;
  std::vector<std::string> requested_;
  bool finished_ = false;
  quillet::Result<ResponseHead, HttpError> result_;
};

// The speed limit of one batch of downloads, shared by all of them, so that the limit
// holds for their sum. Each received piece is counted; the answer is how long the
// receiver should wait before reading on. Bytes are counted in windows of 2 seconds.
class RateLimiter {
 public:
  // `limit` in bytes per second; 0 = no limit. `clock` must outlive the limiter.
  explicit RateLimiter(std::uint64_t limit, const Clock& clock = Clock::system());
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  std::uint64_t limit() const { return limit_; }
  // Counts `n` bytes just received; gives the pause to wait, if any.
  std::optional<Clock::duration> throttle(std::uint64_t n);

 private:
  const std::uint64_t limit_;
  const Clock& clock_;
  std::mutex mu_;
  Clock::time_point window_start_;
  std::uint64_t bytes_ = 0;
};

}  // namespace morvane
