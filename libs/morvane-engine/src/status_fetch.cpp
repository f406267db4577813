#include "morvane-engine/status_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <string>

namespace morvane {

namespace {

using Steady = std::chrono::steady_clock;

// Keeps the body of a 2xx answer, up to the bound for documents held in memory.
class StatusBody : public BodySink {
 public:
  bool on_head(const ResponseHead& head) override {
    ok_ = head.status >= 200 && head.status <= 299;
    return ok_;  // any other answer: the body is left unread
  }
  bool on_data(std::string_view piece) override {
    if (piece.size() > kMaxDocumentBytes - body_.size()) {
      ok_ = false;
      return false;
    }
    body_.append(piece);
    return true;
  }
  bool ok() const { return ok_; }
  const std::string& body() const { return body_; }

 private:
  bool ok_ = false;
  std::string body_;
};

// Runs the transfer on a multi handle until it ends or the deadline passes;
// true when it ended in time.
bool run_until(HttpTransfer& transfer, Steady::time_point deadline) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return false;
  bool done = false;
  bool attached = curl_multi_add_handle(multi, transfer.easy()) == CURLM_OK;
  while (attached && !done) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, msg->easy_handle);
      attached = false;
      if (transfer.on_done(code)) {
        done = true;
        break;
      }
      // A redirect to follow: the same handle, set up for the next hop.
      attached = curl_multi_add_handle(multi, transfer.easy()) == CURLM_OK;
      if (!attached) break;
    }
    if (done || !attached) break;
    const auto now = Steady::now();
    if (now >= deadline) break;
    // At most a second between runs: the client's read time-out is kept there.
    const auto wait = std::min<Steady::duration>(deadline - now, std::chrono::seconds(1));
    const int wait_ms =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) break;
  }
  if (attached) curl_multi_remove_handle(multi, transfer.easy());
  curl_multi_cleanup(multi);
  return done;
}

}  // namespace

std::optional<Status> fetch_server_status(const Engine& engine, const Url& url,
                                          std::chrono::milliseconds limit) {
  const auto deadline = Steady::now() + limit;
  StatusBody sink;
  HttpTransfer transfer(engine.client, engine.get(url), sink);
  if (!run_until(transfer, deadline)) return std::nullopt;
  if (!transfer.result().ok() || !sink.ok()) return std::nullopt;
  auto status = Status::deserialize(sink.body());
  if (!status.ok()) return std::nullopt;
  return std::move(status).value();
}

std::optional<Status> fetch_profile_status(const Engine& engine, const quillet::Channel& channel,
                                           const quillet::LaunchProfile& profile,
                                           std::chrono::milliseconds limit) {
  if (!profile.needs_server) return std::nullopt;
  const quillet::Server* server = channel.server(*profile.needs_server);
  if (server == nullptr || !server->status) return std::nullopt;
  auto url = engine.url(*server->status);
  if (!url.ok()) return std::nullopt;
  return fetch_server_status(engine, *url, limit);
}

}  // namespace morvane
