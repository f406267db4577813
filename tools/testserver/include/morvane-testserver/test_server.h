#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests, plain or TLS.
//
// Each path plays a queue of scripted answers, then its default answer (404 when none
// is set). Every request is recorded. Answers can misbehave on purpose: stall, trickle,
// cut a body short, send more than announced, or never end. The server stops cleanly
// (every connection closed, every thread joined) when destroyed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testserver {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it.
struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  Headers headers;     // in the order received, names as sent
  std::string body;

  // First header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> range() const { return header("Range"); }
  std::optional<std::string> user_agent() const { return header("User-Agent"); }
  std::optional<std::string> authorization() const { return header("Authorization"); }
};

enum class RangeMode {
  Ignore,  // a Range header changes nothing: the whole body with `status`
  Honour,  // a satisfiable Range gives 206 with its slice, an unsatisfiable one 416
};

enum class BodyMode {
  Normal,          // Content-Length, then the body
  CloseDelimited,  // no Content-Length; the body ends when the connection closes
  CutShort,        // announce the whole body, send `cut_after` bytes of it, close
  CutAndStall,     // announce the whole body, send `cut_after` bytes of it, then nothing
                   // more until the peer goes away
  Overlong,        // announce the body, send it and `extra` bytes more, close
  Endless,         // no Content-Length; bytes without end until the peer goes away
};

struct Answer {
  int status = 200;
  std::string reason;  // empty: the usual phrase of the status
  Headers headers;     // added after the server's own (Content-Length, Connection)
  std::string body;

  RangeMode range = RangeMode::Ignore;
  // With RangeMode::Honour: the Content-Range value sent with a 206 instead of the
  // right one, to play a server that lies about the slice it sends.
  std::optional<std::string> content_range;

  BodyMode mode = BodyMode::Normal;
  std::size_t cut_after = 0;  // BodyMode::CutShort, BodyMode::CutAndStall
  std::size_t extra = 0;      // BodyMode::Overlong

  // Read the request and never answer (the connection stays open until the client or
  // the server closes it).
  bool stall = false;
  // Wait this long after the request before the status line.
  std::chrono::milliseconds delay{0};
  // Send the body in pieces of `trickle_bytes` with this pause before each piece.
  std::chrono::milliseconds trickle_interval{0};
  std::size_t trickle_bytes = 1;
  // Close the connection after this answer.
  bool close = false;

  static Answer ok(std::string body) {
    Answer a;
    a.body = std::move(body);
    return a;
  }
  static Answer with_status(int status, std::string body = {}) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  }
  static Answer redirect(std::string location, int status = 302) {
    Answer a;
    a.status = status;
    a.headers.emplace_back("Location", std::move(location));
    return a;
  }
  static Answer stalled() {
    Answer a;
    a.stall = true;
    return a;
  }
};

struct Options {
  bool tls = false;
  // TLS only: accept connections and never answer the ClientHello.
  bool stall_handshake = false;
};

// The test certificate authority every TLS server of this process presents a leaf of;
// its leaf names 127.0.0.1, ::1, localhost and content.test (a reserved test name that
// tests map to 127.0.0.1). Generated once per process.
const std::string& ca_pem();

class Server {
 public:
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  bool tls() const;
  // "http(s)://<host>:<port>" followed by `path`.
  std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

  // Adds an answer to the queue of `path` (the target without its query).
  void push(std::string path, Answer answer);
  // The answer for `path` once its queue is empty.
  void set_default(std::string path, Answer answer);

  std::vector<Request> requests() const;
  std::vector<Request> requests(std::string_view path) const;
  std::size_t request_count() const;
  // Connections accepted so far (a stalled TLS handshake counts, as nothing else shows it).
  std::size_t connection_count() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testserver
