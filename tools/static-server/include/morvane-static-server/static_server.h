#pragma once
// A plain HTTP/1.1 server for the files below one folder, on 127.0.0.1, fast enough to
// feed a benchmark: one thread per connection, keep-alive, bodies sent by sendfile.
// GET and HEAD only; "Range: bytes=N-" gives 206 (or 416). A target whose path has an
// empty, "." or ".." segment, or that names no regular file, is 404.
//
// Meant to run in a process of its own (see serve_forever), so that its CPU time is not
// counted with the program being measured.

#include <atomic>
#include <cstdint>
#include <filesystem>

namespace staticserver {

struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
};

// A listening socket on 127.0.0.1 with a free port. Aborts when none can be had.
Listener listen_loopback();

// What went out, for a benchmark to print; may lie in memory shared with the
// process that started the server.
struct Counters {
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> bytes{0};  // status lines, headers and bodies
};

// Serves the files below `root` on the listening socket until the process ends,
// counting into `counters` when given.
[[noreturn]] void serve_forever(int listen_fd, std::filesystem::path root,
                                Counters* counters = nullptr);

}  // namespace staticserver
