#pragma once
// Measuring for the end-to-end benchmark: the loopback file server in a process of its
// own, child programs started from a small process forked early, and work on threads
// of this process, each giving one Run.

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_data.h"
#include "e2e_game.h"
#include "morvane-static-server/static_server.h"

namespace e2e {

inline constexpr int kThreads = 4;

// The loopback file server in a process of its own, counting what it sends into
// memory shared with this one.
class WireServer {
 public:
  explicit WireServer(const fs::path& root) {
    void* shared = ::mmap(nullptr, sizeof(staticserver::Counters), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) bench::die("mmap");
    counters_ = new (shared) staticserver::Counters;
    const auto listener = staticserver::listen_loopback();
    port_ = listener.port;
    pid_ = ::fork();
    if (pid_ < 0) bench::die("fork");
    if (pid_ == 0) staticserver::serve_forever(listener.fd, root, counters_);
    ::close(listener.fd);
  }
  ~WireServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  void reset() {
    counters_->requests = 0;
    counters_->bytes = 0;
  }
  std::uint64_t requests() const { return counters_->requests; }
  std::uint64_t bytes() const { return counters_->bytes; }

 private:
  staticserver::Counters* counters_ = nullptr;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// One measurement.
struct Run {
  double wall = 0;   // seconds
  double cpu = 0;    // user + system seconds of the process and what it waited for
  long max_rss = 0;  // KiB
  std::uint64_t requests = 0;
  std::uint64_t bytes = 0;
  int code = 0;
  std::string out;  // standard output
  // Engine driver runs: wall seconds by progress stage ("downloading", ...).
  std::map<std::string, double> stages;
};

inline double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Children are started by a small process forked at the very start: a child
// forked from this big process would count its pages in its own peak memory.
class Spawner {
 public:
  struct Result {
    double cpu = 0;
    long max_rss = 0;
    int code = 0;
  };

  Spawner() {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) bench::die("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      serve(to[0], from[1]);
      std::_Exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~Spawner() {
    ::close(to_);
    ::close(from_);
    ::waitpid(pid_, nullptr, 0);
  }

  // Runs `argv` with standard output to `out` and standard error appended to `err`.
  Result run(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
    std::string msg = out.string() + '\0' + err.string() + '\0';
    for (const auto& a : argv) msg += a + '\0';
    const std::uint64_t n = msg.size();
    write_all(to_, &n, sizeof n);
    write_all(to_, msg.data(), msg.size());
    Result r;
    read_all(from_, &r, sizeof r);
    return r;
  }

  // Runs `argv`; standard output is captured, standard error appended to `err`. The
  // server's counters, when given, count this run alone.
  Run measure(const std::vector<std::string>& argv, const fs::path& err,
              WireServer* server = nullptr) {
    const fs::path out_file = err.string() + ".out";
    // Dirty pages of the step before would otherwise be charged to the first
    // flush of this one.
    ::sync();
    if (server) server->reset();
    const double t0 = now_s();
    const Result s = run(argv, out_file, err);
    Run r;
    r.wall = now_s() - t0;
    r.cpu = s.cpu;
    r.max_rss = s.max_rss;
    r.code = s.code;
    if (server) {
      r.requests = server->requests();
      r.bytes = server->bytes();
    }
    r.out = read_file(out_file);
    return r;
  }

 private:
  static void write_all(int fd, const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      const ssize_t w = ::write(fd, c, n);
      if (w <= 0) bench::die("spawner pipe");
      c += w;
      n -= static_cast<std::size_t>(w);
    }
  }
  static bool read_all(int fd, void* p, std::size_t n) {
    char* c = static_cast<char*>(p);
    while (n > 0) {
      const ssize_t r = ::read(fd, c, n);
      if (r <= 0) return false;
      c += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  static void serve(int in, int out) {
    for (;;) {
      std::uint64_t n = 0;
      if (!read_all(in, &n, sizeof n)) return;
      std::string msg(n, '\0');
      if (!read_all(in, msg.data(), n)) return;
      std::vector<std::string> parts;
      for (std::size_t at = 0; at < msg.size();) {
        const std::size_t end = msg.find('\0', at);
        parts.push_back(msg.substr(at, end - at));
        at = end + 1;
      }
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (!std::freopen(parts[0].c_str(), "w", stdout) ||
            !std::freopen(parts[1].c_str(), "a", stderr))
          std::_Exit(126);
        std::vector<char*> args;
        for (std::size_t i = 2; i < parts.size(); ++i) args.push_back(parts[i].data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        std::perror("exec");
        std::_Exit(127);
      }
      int status = 0;
      rusage ru{};
      ::wait4(pid, &status, 0, &ru);
      Result r;
      r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
              ru.ru_stime.tv_usec / 1e6;
      r.max_rss = ru.ru_maxrss;
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      write_all(out, &r, sizeof r);
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

inline double process_cpu_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs job(i) for i in [0, n) on kThreads threads; wall and CPU seconds.
inline Run on_threads(std::size_t n, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  const double c0 = process_cpu_s();
  const double t0 = now_s();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < n;) job(i);
    });
  for (auto& t : threads) t.join();
  Run r;
  r.wall = now_s() - t0;
  r.cpu = process_cpu_s() - c0;
  return r;
}

}  // namespace e2e
