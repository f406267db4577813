/*
 * Runs one acceptor thread and one worker thread for each connection. A worker reads a request,
 * takes the next answer scripted for its path, logs the request and plays the answer, until a step
 * says that the connection must close. The scripts, the log, the connection count and the worker
 * list are shared with the test's thread under one mutex, which is not held during socket I/O.
 * Waits also watch the read end of a pipe; stop writes one byte to it, which ends them all and
 * lets the threads be joined.
 */
#include "morvane-testserver/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "tls_credentials.h"

namespace testserver {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "testserver: %s failed (errno %d)\n", what, errno);
  std::abort();
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Used when an answer sets no reason of its own; a status not listed here still gets a non-empty
// phrase.
std::string_view reason_for(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The whole text must be one decimal number that fits 64 bits: "", "12x" and "-1" all give
// nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  std::uint64_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A single range "bytes=a-b", "bytes=a-" or "bytes=-n" against a body of `total` bytes.
// nullopt: not a single byte range (served whole). first > last: unsatisfiable.
struct Slice {
  // Both ends are inclusive, so an empty slice cannot be written as a normal pair; {1, 0} stands
  // for it.
  std::uint64_t first, last;
};
// With a total of 10, "bytes=2-5" gives {2, 5}, "bytes=4-" gives {4, 9}, "bytes=-3" gives {7, 9},
// "bytes=-20" gives {0, 9} and "bytes=10-" gives {1, 0}.
std::optional<Slice> parse_range(std::string_view value, std::uint64_t total) {
  value = trim(value);
  if (value.substr(0, 6) != "bytes=") return std::nullopt;
  value.remove_prefix(6);
  if (value.find(',') != std::string_view::npos) return std::nullopt;
  auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto a = trim(value.substr(0, dash));
  auto b = trim(value.substr(dash + 1));
  if (a.empty()) {
    auto n = parse_u64(b);
    if (!n) return std::nullopt;
    // Also keeps total - 1 below from wrapping when the body is empty.
    if (*n == 0 || total == 0) return Slice{1, 0};
    std::uint64_t len = std::min(*n, total);
    return Slice{total - len, total - 1};
  }
  auto first = parse_u64(a);
  if (!first) return std::nullopt;
  // The 0 for an empty body is only a placeholder: first >= total then holds for every first, so
  // the slice is unsatisfiable anyway.
  std::uint64_t last = total == 0 ? 0 : total - 1;
  if (!b.empty()) {
    auto l = parse_u64(b);
    // A backward range such as "5-2" counts as malformed, so it is ignored and does not lead to a
    // 416.
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, last);
  }
  if (*first >= total) return Slice{1, 0};
  return Slice{*first, last};
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// The options, descriptors and port are set before the acceptor thread starts and are then read
// without a lock. They stay valid until stop has joined every thread.
struct Server::Impl {
  Options options;
  int listen_fd = -1;
  // The two ends of the stop pipe. Each Conn borrows the read end and must not close it.
  int wake_read = -1;
  int wake_write = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  // Guards the members from here down to workers.
  mutable std::mutex mu;
  std::map<std::string, std::deque<Answer>, std::less<>> queues;
  std::map<std::string, Answer, std::less<>> defaults;
  std::vector<Request> log;
  // Raised at accept, before any TLS handshake or request.
  std::size_t connections = 0;
  std::vector<std::thread> workers;

  void start();
  void stop();
  void accept_loop();
  void serve(int fd);
  Answer next_answer(const std::string& path);
};

namespace {

// One accepted connection: non-blocking socket, optionally TLS, every wait interruptible
// by the server's stop signal.
class Conn {
 public:
  // Takes over fd and ssl and releases both in the destructor; ssl is null for a plain connection.
  // wake is only borrowed.
  Conn(int fd, int wake, SSL* ssl) : fd_(fd), wake_(wake), ssl_(ssl) {}
  ~Conn() {
    if (ssl_ != nullptr) {
      // Sends close_notify without waiting for the peer's. The SSL object does not own the
      // descriptor, so that is closed separately, after the object is freed.
      if (clean_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Closing after an I/O failure must not try to send close_notify.
  void mark_broken() { clean_ = false; }

  // True once the peer's data may be read or written; false on stop.
  bool wait(short events) {
    // Stop wins when both descriptors are ready. An error or hangup on the socket also returns
    // true, and the read or write that follows then reports it.
    pollfd p[2] = {{fd_, events, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      int r = ::poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (p[1].revents != 0) return false;
      return true;
    }
  }

  // Sleeps, unless the server stops first (false).
  bool sleep(std::chrono::milliseconds d) {
    pollfd p = {wake_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(d.count()));
    // 0 means that the full time passed; a readable pipe gives 1.
    return r == 0;
  }

  // The socket is non-blocking, so SSL_accept is called again each time the direction it asked for
  // becomes ready.
  bool handshake() {
    for (;;) {
      int r = SSL_accept(ssl_);
      if (r == 1) return true;
      if (!retry(SSL_get_error(ssl_, r))) return false;
    }
  }

  // >0 bytes read, 0 end of stream, <0 failure or stop.
  long read_some(char* buf, std::size_t n) {
    // Reads first and waits only when nothing is there. The order matters for TLS: OpenSSL may
    // already hold decrypted bytes that poll on the socket cannot see.
    for (;;) {
      if (ssl_ != nullptr) {
        // SSL_read takes an int, so the size is capped before the cast.
        int r = SSL_read(ssl_, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
        if (r > 0) return r;
        int e = SSL_get_error(ssl_, r);
        // The peer sent close_notify, which is the orderly end of a TLS stream.
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (!retry(e)) return -1;
      } else {
        ssize_t r = ::recv(fd_, buf, n, 0);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!wait(POLLIN)) return -1;
      }
    }
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      if (ssl_ != nullptr) {
        int r = SSL_write(ssl_, data.data(),
                          static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
        if (r > 0) {
          data.remove_prefix(static_cast<std::size_t>(r));
          continue;
        }
        // OpenSSL wants an interrupted write repeated with the same data; that holds because data
        // moves on only after a success.
        if (!retry(SSL_get_error(ssl_, r))) return false;
      } else {
        ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (r >= 0) {
          data.remove_prefix(static_cast<std::size_t>(r));
          continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait(POLLOUT)) return false;
      }
    }
    return true;
  }

 private:
  // Waits for what OpenSSL asked for. Any other error is final for the connection, and
  // SSL_shutdown must not be called after it.
  bool retry(int ssl_error) {
    if (ssl_error == SSL_ERROR_WANT_READ) return wait(POLLIN);
    if (ssl_error == SSL_ERROR_WANT_WRITE) return wait(POLLOUT);
    clean_ = false;
    return false;
  }

  int fd_;
  int wake_;
  SSL* ssl_;
  bool clean_ = true;
};

// Reads one request. False on end of stream, a malformed request, or stop.
bool read_request(Conn& conn, std::string& buf, Request& req) {
  // buf outlives the call: it may already hold the start, or all, of this request from an earlier
  // read, so it is searched before the socket is read.
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > (1 << 16)) return false;
    char tmp[4096];
    long n = conn.read_some(tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
  std::string_view head(buf.data(), end);
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  // Needs two separate spaces, as in "GET /a?x=1 HTTP/1.1", which gives target "/a?x=1" and path
  // "/a".
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.path = req.target.substr(0, req.target.find('?'));
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    auto e = rest.find("\r\n");
    std::string_view h = rest.substr(0, e);
    rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
    auto colon = h.find(':');
    if (colon == std::string_view::npos) return false;
    req.headers.emplace_back(std::string(h.substr(0, colon)),
                             std::string(trim(h.substr(colon + 1))));
  }
  // head, line and rest point into buf and are invalid from here on; req holds its own copies.
  buf.erase(0, end + 4);
  std::uint64_t length = 0;
  if (auto cl = req.header("Content-Length")) {
    auto v = parse_u64(*cl);
    if (!v) return false;
    length = *v;
  }
  // Part of the body may have arrived with the head, so only the missing bytes are read.
  while (buf.size() < length) {
    char tmp[4096];
    long n = conn.read_some(tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
  }
  req.body = buf.substr(0, length);
  // Bytes beyond the body belong to the next request and stay for the next call.
  buf.erase(0, length);
  return true;
}

// Sends `data`, in timed pieces when the answer trickles.
bool send_body(Conn& conn, const Answer& a, std::string_view data) {
  if (a.trickle_interval.count() <= 0) return conn.write_all(data);
  // At least one byte a step, or trickle_bytes = 0 would loop without end.
  std::size_t step = std::max<std::size_t>(a.trickle_bytes, 1);
  while (!data.empty()) {
    // The pause comes before the first piece too: 5 bytes in steps of 2 go out as 2, 2 and 1 after
    // three pauses.
    if (!conn.sleep(a.trickle_interval)) return false;
    std::size_t n = std::min(step, data.size());
    if (!conn.write_all(data.substr(0, n))) return false;
    data.remove_prefix(n);
  }
  return true;
}

// Plays one answer. False when the connection must close afterwards.
bool play(Conn& conn, const Request& req, const Answer& a) {
  // Reads and drops whatever comes, since only a read can notice that the client has left; stop
  // ends it too.
  if (a.stall) {
    char tmp[4096];
    while (conn.read_some(tmp, sizeof tmp) > 0) {
    }
    return false;
  }
  if (a.delay.count() > 0 && !conn.sleep(a.delay)) return false;

  int status = a.status;
  std::string_view body = a.body;
  Headers own;
  // Without a Range header, or with one that parse_range cannot use, the scripted status and the
  // whole body stand. Otherwise the range decides the status, even over a scripted one.
  if (a.range == RangeMode::Honour) {
    if (auto r = req.range()) {
      if (auto slice = parse_range(*r, a.body.size())) {
        if (slice->first > slice->last) {
          status = 416;
          body = {};
          own.emplace_back("Content-Range", "bytes */" + std::to_string(a.body.size()));
        } else {
          status = 206;
          // last is inclusive, hence the + 1: {4, 9} of a ten-byte body is 6 bytes.
          body = body.substr(slice->first, slice->last - slice->first + 1);
          own.emplace_back("Content-Range",
                           a.content_range.value_or("bytes " + std::to_string(slice->first) + "-" +
                                                    std::to_string(slice->last) + "/" +
                                                    std::to_string(a.body.size())));
        }
      }
    }
  }

  // In the other modes the length is missing or does not match what is sent, so the connection
  // cannot carry another answer.
  bool keep = !a.close && a.mode == BodyMode::Normal;
  if (auto c = req.header("Connection"); c && iequals(*c, "close")) keep = false;
  switch (a.mode) {
    case BodyMode::Normal:
    case BodyMode::CutShort:
    case BodyMode::CutAndStall:
    case BodyMode::Overlong:
      // The size of the slice, not of what will be sent: CutShort and Overlong depend on that
      // mismatch.
      own.emplace_back("Content-Length", std::to_string(body.size()));
      break;
    case BodyMode::CloseDelimited:
    case BodyMode::Endless:
      break;
  }
  if (!keep) own.emplace_back("Connection", "close");

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(a.reason.empty() ? reason_for(status) : a.reason) + "\r\n";
  // Scripted headers are added to the server's own and do not replace them, so a scripted
  // Content-Length would appear twice.
  for (const auto& list : {own, a.headers}) {
    for (const auto& [k, v] : list) head += k + ": " + v + "\r\n";
  }
  head += "\r\n";
  if (!conn.write_all(head)) return false;
  // The headers are those of a GET, including the length, but no body may follow.
  if (req.method == "HEAD") return keep;

  switch (a.mode) {
    case BodyMode::Normal:
    case BodyMode::CloseDelimited:
      if (!send_body(conn, a, body)) return false;
      break;
    case BodyMode::CutShort:
      // A cut_after beyond the end sends the whole body. The result is not needed, as the
      // connection closes either way.
      send_body(conn, a, body.substr(0, std::min(a.cut_after, body.size())));
      return false;
    case BodyMode::CutAndStall: {
      if (send_body(conn, a, body.substr(0, std::min(a.cut_after, body.size())))) {
        char tmp[4096];
        // The client still expects the rest, so the connection is held open until it leaves or the
        // server stops.
        while (conn.read_some(tmp, sizeof tmp) > 0) {
        }
      }
      return false;
    }
    case BodyMode::Overlong:
      if (send_body(conn, a, body)) send_body(conn, a, std::string(a.extra, 'x'));
      return false;
    case BodyMode::Endless: {
      // When trickling, one byte goes out after each pause, whatever trickle_bytes says; otherwise
      // large blocks keep the flood fast.
      std::string block(a.trickle_interval.count() > 0 ? 1 : 16384, 'z');
      while (send_body(conn, a, block)) {
      }
      // The loop ends only on a failed write or on stop, so no TLS goodbye is tried.
      conn.mark_broken();
      return false;
    }
  }
  return keep;
}

}  // namespace

// A queued answer is used up, while the default is copied and stays. With A and B queued and
// default D, four requests get A, B, D, D.
Answer Server::Impl::next_answer(const std::string& path) {
  std::lock_guard lock(mu);
  if (auto q = queues.find(path); q != queues.end() && !q->second.empty()) {
    Answer a = std::move(q->second.front());
    q->second.pop_front();
    return a;
  }
  if (auto d = defaults.find(path); d != defaults.end()) return d->second;
  return Answer::with_status(404, "no answer scripted for " + path);
}

void Server::Impl::serve(int fd) {
  // A write to a peer that has gone must fail, not kill the test process.
  sigset_t set;
  // MSG_NOSIGNAL covers the plain sends, but OpenSSL writes to the socket itself. The mask applies
  // to this thread alone.
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  SSL* ssl = nullptr;
  // A stalled handshake gets no SSL object, so the loop below reads the ClientHello as plain bytes
  // and drops it.
  if (options.tls && !options.stall_handshake) {
    ssl = SSL_new(detail::tls_credentials().server_ctx);
    if (ssl == nullptr) {
      ::close(fd);
      return;
    }
    SSL_set_fd(ssl, fd);
  }
  // From here conn owns the socket, and every return closes it.
  Conn conn(fd, wake_read, ssl);
  if (options.tls && options.stall_handshake) {
    char tmp[4096];
    while (conn.read_some(tmp, sizeof tmp) > 0) {
    }
    return;
  }
  if (ssl != nullptr && !conn.handshake()) return;

  std::string buf;
  for (;;) {
    // A new object each round, because read_request appends to the headers.
    Request req;
    if (!read_request(conn, buf, req)) {
      conn.mark_broken();
      return;
    }
    Answer a = next_answer(req.path);
    {
      // Logged before the answer is played, so a test that has received its reply finds the
      // request in the log.
      std::lock_guard lock(mu);
      log.push_back(req);
    }
    if (!play(conn, req, a)) return;
  }
}

void Server::Impl::accept_loop() {
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The pipe is checked before accepting, so no new worker starts once stop is seen.
    if (r < 0 || p[1].revents != 0) return;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The connection may be gone again since poll; the listening socket is non-blocking, so accept
    // fails instead of hanging.
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mu);
    ++connections;
    // Finished threads stay in the list until stop joins them. A new worker that needs the mutex
    // waits until this round releases it.
    workers.emplace_back([this, fd] { serve(fd); });
  }
}

void Server::Impl::start() {
  // Asks for the credentials before any client can connect, so the first handshake does not have
  // to wait for them to be made.
  if (options.tls) (void)detail::tls_credentials();
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC | O_NONBLOCK) != 0) die("pipe2");
  wake_read = pipefd[0];
  wake_write = pipefd[1];

  listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free one; getsockname below reads which.
  addr.sin_port = 0;
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(listen_fd, 64) != 0) die("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) die("getsockname");
  port = ntohs(addr.sin_port);
  // Must come last, as the new thread uses the descriptors set above. Clients that connect earlier
  // wait in the listen backlog.
  acceptor = std::thread([this] { accept_loop(); });
}

void Server::Impl::stop() {
  char b = 1;
  // The byte is never read, so the pipe stays readable and wakes every waiter.
  while (::write(wake_write, &b, 1) < 0 && errno == EINTR) {
  }
  // The acceptor is joined first: after that nobody adds workers, so the swap below takes them
  // all.
  if (acceptor.joinable()) acceptor.join();
  std::vector<std::thread> all;
  {
    std::lock_guard lock(mu);
    // The threads are joined outside the lock, because a worker may still need it to fetch an
    // answer or log a request; joining under it could deadlock.
    all.swap(workers);
  }
  for (auto& t : all) t.join();
  ::close(listen_fd);
  ::close(wake_read);
  ::close(wake_write);
}

// The threads keep a pointer to the Impl, which lives on the heap and does not move. When this
// returns the port is known and clients can connect.
Server::Server(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->start();
}

Server::~Server() {
  impl_->stop();
}

std::uint16_t Server::port() const {
  return impl_->port;
}
bool Server::tls() const {
  return impl_->options.tls;
}

std::string Server::url(std::string_view path, std::string_view host) const {
  std::string u = tls() ? "https://" : "http://";
  u += host;
  u += ":" + std::to_string(port());
  u += path;
  return u;
}

// Can be called while clients are being served; answers already taken from the queue are not
// affected.
void Server::push(std::string path, Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->queues[std::move(path)].push_back(std::move(answer));
}

// Replaces an earlier default for the same path.
void Server::set_default(std::string path, Answer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->defaults[std::move(path)] = std::move(answer);
}

// Returns a copy taken under the lock, so later requests do not change it.
std::vector<Request> Server::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

// Compares without the query, so a request for "/a?x=1" is found under "/a".
std::vector<Request> Server::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Request> out;
  for (const auto& r : impl_->log) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t Server::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log.size();
}

// A reused connection counts once however many requests it carries, so comparing this with
// request_count shows reuse.
std::size_t Server::connection_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

}  // namespace testserver
