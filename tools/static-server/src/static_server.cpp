/*
 * Serves files over keep-alive connections, one detached thread for each. The thread gathers bytes
 * up to the blank line that ends a request head, parses the head, sends the answer and starts
 * again with whatever bytes are left over. It ends when the peer closes, a send fails, the head is
 * malformed or the client asked to close. Threads share nothing but the optional atomic counters,
 * as each gets its own copy of the root path. The socket from listen_loopback goes to
 * serve_forever, which does not return.
 */
#include "morvane-static-server/static_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace staticserver {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "static-server: %s failed (errno %d)\n", what, errno);
  std::abort();
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Takes the raw result of send or sendfile, so a failure (-1) must not be added as a huge unsigned
// number.
void count(Counters* counters, ssize_t n) {
  if (counters && n > 0) counters->bytes += static_cast<std::uint64_t>(n);
}

// send may take only part of the data, so the rest is offered again until nothing is left.
bool send_all(int fd, std::string_view s, Counters* counters) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    count(counters, n);
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a target names, or none.
std::optional<fs::path> resolve(const fs::path& root, std::string_view target) {
  // Without a query or fragment the search gives npos, and substr then keeps the whole target.
  target = target.substr(0, target.find_first_of("?#"));
  if (target.empty() || target.front() != '/') return std::nullopt;
  fs::path p = root;
  target.remove_prefix(1);
  while (true) {
    auto slash = target.find('/');
    std::string_view seg = target.substr(0, slash);
    // Checked before the segment is joined, so "/chunks/../../secret" stops at its second segment.
    // "/" and "/chunks/" fail too, as their last segment is empty. A NUL would end the path early
    // once it is passed to open as a C string.
    if (seg.empty() || seg == "." || seg == ".." || seg.find('\\') != std::string_view::npos ||
        seg.find('\0') != std::string_view::npos)
      return std::nullopt;
    p /= std::string(seg);
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return p;
}

struct Head {
  std::string method;
  std::string target;
  std::optional<std::string> range;
  bool close = false;
};

// The text comes without its final blank line, so the last line has no CRLF and find gives npos
// for it. The target lies between the first and the last space: "GET /a HTTP/1.1" gives "/a", and
// a line with fewer than two spaces is refused.
std::optional<Head> parse_head(std::string_view text) {
  Head h;
  auto line_end = text.find("\r\n");
  std::string_view line = text.substr(0, line_end);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  h.method = std::string(line.substr(0, sp1));
  h.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  text.remove_prefix(line_end == std::string_view::npos ? text.size() : line_end + 2);
  while (!text.empty()) {
    auto end = text.find("\r\n");
    std::string_view l = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
    auto colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = l.substr(0, colon);
    std::string_view value = l.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (iequals(name, "range")) h.range = std::string(value);
    if (iequals(name, "connection") && iequals(value, "close")) h.close = true;
  }
  return h;
}

// Plays one request. False when the connection is to close.
bool answer(int fd, const fs::path& root, const Head& h, Counters* counters) {
  if (counters) ++counters->requests;
  const bool head_only = h.method == "HEAD";
  // Replies without a body still announce length 0, so the client knows where they end and can
  // reuse the connection.
  auto simple = [&](const char* status) {
    std::string r = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\n\r\n";
    return send_all(fd, r, counters) && !h.close;
  };
  if (h.method != "GET" && !head_only) return simple("405 Method Not Allowed");
  auto path = resolve(root, h.target);
  if (!path) return simple("404 Not Found");
  int file = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return simple("404 Not Found");
  struct stat st {};
  // Opening a directory for reading succeeds, so the file type has to be checked on the open
  // descriptor.
  if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(file);
    return simple("404 Not Found");
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t start = 0;
  std::string status = "200 OK";
  std::string extra;
  if (h.range) {
    std::string_view r = *h.range;
    std::uint64_t from = 0;
    // Other forms, such as "bytes=2-5", leave the defaults in place and get the whole file with
    // 200. The number must fill all the space between "=" and the last "-".
    if (r.substr(0, 6) == "bytes=" && r.back() == '-') {
      auto [p, ec] = std::from_chars(r.data() + 6, r.data() + r.size() - 1, from);
      if (ec == std::errc() && p == r.data() + r.size() - 1) {
        // For a file of 10 bytes, "bytes=4-" gives "bytes 4-9/10" and length 6, while "bytes=10-"
        // is 416. An empty file has no valid start, so size - 1 below cannot wrap.
        if (from >= size) {
          ::close(file);
          std::string s = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                          std::to_string(size) + "\r\nContent-Length: 0\r\n\r\n";
          return send_all(fd, s, counters) && !h.close;
        }
        start = from;
        status = "206 Partial Content";
        extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) +
                "/" + std::to_string(size) + "\r\n";
      }
    }
  }
  std::string head = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(size - start) +
                     "\r\n" + extra + "\r\n";
  bool ok = send_all(fd, head, counters);
  off_t off = static_cast<off_t>(start);
  // sendfile advances off itself, so a partial send resumes at the right place. A result of 0
  // means the file became shorter than the announced length; the connection must then close, as
  // the client would wait for the missing bytes.
  while (ok && !head_only && static_cast<std::uint64_t>(off) < size) {
    ssize_t n = ::sendfile(fd, file, &off, size - static_cast<std::uint64_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    count(counters, n);
  }
  ::close(file);
  return ok && !h.close;
}

void connection(int fd, fs::path root, Counters* counters) {
  // Head and body go out in separate calls; with Nagle's algorithm on, a small body could wait for
  // the head to be acknowledged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string buf;
  char tmp[16 * 1024];
  for (;;) {
    auto end = buf.find("\r\n\r\n");
    if (end == std::string::npos) {
      // Limits a head that never ends. The check comes before the read, so buf can pass the limit
      // by one read.
      if (buf.size() > 64 * 1024) break;
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(n));
      continue;
    }
    auto head = parse_head(std::string_view(buf).substr(0, end));
    // The parsed head holds copies, so its bytes can go. Anything after them belongs to the next
    // request and stays.
    buf.erase(0, end + 4);
    if (!head || !answer(fd, root, *head, counters)) break;
  }
  ::close(fd);
}

}  // namespace

Listener listen_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("bind");
  if (::listen(fd, 64) != 0) die("listen");
  // The port was left at 0, so the kernel chose one at bind; this reads it back.
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) die("getsockname");
  return {fd, ntohs(a.sin_port)};
}

void serve_forever(int listen_fd, fs::path root, Counters* counters) {
  ::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // A client that gave up before being accepted is no reason to stop; other errors end the
      // process.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      die("accept");
    }
    std::thread(connection, c, root, counters).detach();
  }
}

}  // namespace staticserver
