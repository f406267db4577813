/*
 * Runs the launcher behind a small loopback HTTP server, so that a driver can play the page and
 * script the shell around it. The acceptor gives each connection its own thread, which reads one
 * request, routes it, replies and closes. Bridge messages are queued to a single main thread while
 * the connection thread waits for the answer. One object serves as both the application and the
 * page's window operations, so window calls, dialogs and events land in lists that later requests
 * read back. A single mutex guards those lists and the stop flag; queued work and dialog callbacks
 * run outside it.
 */
#include "test_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "morvane-launcher/app_state.h"
#include "morvane-launcher/settings.h"
#include "morvane-launcher/thread_runtime.h"
#include "morvane-shell/bridge.h"
#include "morvane-shell/context.h"
#include "morvane-shell/page_bridge.h"
#include "morvane-shell/resolver.h"
#include "quillet-core/json.h"

namespace morvane::launcher {
namespace {

namespace json = quillet::json;
using namespace std::chrono_literals;

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 16 * 1024 * 1024;

struct Request {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Names match without regard to case, and the first match wins. The size check comes first
  // because std::equal reads as many characters from `name` as `k` has.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          }))
        return v;
    return std::nullopt;
  }
  // Only the value is decoded, so the name has to match as sent. For "event=a&after=5" the first
  // pass takes "event=a" and drops 8 characters, the separator included; the last item has no
  // separator, hence the min. A missing name gives an empty string, just as an empty value does.
  std::string param(std::string_view name) const {
    for (std::string_view q = query; !q.empty();) {
      std::string_view item = q.substr(0, q.find('&'));
      q.remove_prefix(std::min(q.size(), item.size() + 1));
      if (item.substr(0, item.find('=')) == name && item.find('=') != std::string_view::npos)
        return percent_decode(item.substr(item.find('=') + 1));
    }
    return {};
  }
};

struct Response {
  Response(int s, std::string t, std::string b, std::optional<std::string> p = std::nullopt)
      : status(s), type(std::move(t)), body(std::move(b)), policy(std::move(p)) {}
  int status;
  std::string type;
  std::string body;
  std::optional<std::string> policy;
};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // May take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL turns a
    // closed peer into an error return; the SIGPIPE it would otherwise raise ends the process by
    // default.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// An empty result stands for a closed connection, a malformed head and an oversized request alike;
// serve then closes without a reply.
std::optional<Request> read_request(int fd) {
  std::string buf;
  char chunk[8192];
  std::size_t head_end;
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so the buffer can pass the limit by up to one chunk.
    if (buf.size() > kMaxHead) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buf.append(chunk, static_cast<std::size_t>(n));
  }
  Request r;
  std::string_view head(buf.data(), head_end);
  std::string_view line = head.substr(0, head.find("\r\n"));
  // The target lies between the first and the last space: in "GET /a HTTP/1.1" they are at 3 and
  // 6, which leaves "/a". A line with a single space finds it twice and is refused.
  std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 <= sp1) return std::nullopt;
  r.method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  r.path = target.substr(0, target.find('?'));
  if (target.find('?') != std::string_view::npos) r.query = target.substr(target.find('?') + 1);
  head.remove_prefix(std::min(head.size(), line.size() + 2));
  while (!head.empty()) {
    std::string_view h = head.substr(0, head.find("\r\n"));
    head.remove_prefix(std::min(head.size(), h.size() + 2));
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view v = h.substr(colon + 1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
  }
  std::size_t length = 0;
  if (auto cl = r.header("Content-Length")) {
    // On overflow strtoull gives its largest value, which the limit refuses; text that is not a
    // number gives 0.
    length = std::strtoull(cl->c_str(), nullptr, 10);
    if (length > kMaxBody) return std::nullopt;
  }
  // The reads for the head may already have brought in part or all of the body.
  r.body = buf.substr(head_end + 4);
  while (r.body.size() < length) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    r.body.append(chunk, static_cast<std::size_t>(n));
  }
  // Cuts what came beyond the declared length. Without a Content-Length the body ends up empty.
  r.body.resize(length);
  return r;
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "Error";
  }
}

std::string random_token() {
  std::random_device rd;
  std::string out;
  // Sixteen rounds of two digits make 32 characters; the mask keeps each value within two hex
  // digits.
  for (int i = 0; i < 16; ++i) out += fmt::format("{:02x}", rd() & 0xff);
  return out;
}

}  // namespace

struct TestHost::Impl final : App, PageOps {
  Impl(const AssetStore& a, CommandHandler h) : assets(a), handler(std::move(h)) {}

  // ---- App ----
  AppState& state() override { return *app_state; }
  Runtime& runtime() override { return tasks; }
  std::string package_version() const override { return std::string(launcher_version()); }
  std::shared_ptr<UpdateService> update_service() override { return nullptr; }
  ShellStatus emit(std::string_view event, std::string payload_json) override {
    // Without a listener the event is dropped, takes no number and still counts as a success.
    if (!bridge->has_listener(event)) return {};
    push_event(std::string(event), std::move(payload_json));
    return {};
  }
  ShellStatus window(std::string_view label, WindowOp op) override {
    if (label != kMainWindow) return quillet::fail(fmt::format("window not found: {}", label));
    // Indexed by the numeric value of WindowOp, so the order here has to follow that enum.
    static constexpr const char* kNames[] = {"minimize", "unminimize", "focus", "close"};
    record_window(kNames[static_cast<int>(op)]);
    return {};
  }
  void pick_folder(std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> chosen;
    {
      std::lock_guard lock(mu);
      // With nothing scripted `chosen` stays empty, the same result as a scripted cancel.
      if (!folders.empty()) {
        chosen = std::move(folders.front());
        folders.pop_front();
      }
    }
    // Called after the lock is released: the mutex is not recursive, so a callback that came back
    // to the host, say to record a window operation, would deadlock.
    done(std::move(chosen));
  }
  void message_dialog(MessageDialog dialog, std::function<void(bool)> done) override {
    // Any button set other than plain Ok counts as a confirmation. The kind is carried over by
    // number, so the two enums have to agree on their values.
    DialogArgs args{dialog.text, dialog.title, static_cast<DialogKind>(dialog.kind),
                    dialog.buttons != MessageDialog::Buttons::Ok};
    show_message(args, std::move(done));
  }

  // ---- PageOps ----
  void minimize() override { record_window("minimize"); }
  void close() override { record_window("close"); }
  bool start_dragging() override {
    record_window("start_dragging");
    return true;
  }
  void show_message(const DialogArgs& args, std::function<void(bool)> done) override {
    json::Writer w;
    w.begin_object();
    w.key("title");
    w.string(args.title);
    w.key("text");
    w.string(args.text);
    w.key("kind");
    w.string(args.kind == DialogKind::Error     ? "error"
             : args.kind == DialogKind::Warning ? "warning"
                                                : "info");
    w.key("confirm");
    w.boolean(args.confirm);
    w.end_object();
    bool answer = false;
    {
      std::lock_guard lock(mu);
      dialogs.push_back(w.take());
      // Only a confirmation uses up a scripted answer; a plain message leaves the queue alone.
      // With nothing queued the answer is false.
      if (args.confirm && !confirms.empty()) {
        answer = confirms.front();
        confirms.pop_front();
      }
    }
    done(answer);
  }

  void record_window(std::string what) {
    std::lock_guard lock(mu);
    windows.push_back(std::move(what));
  }
  void push_event(std::string event, std::string payload) {
    {
      std::lock_guard lock(mu);
      // Numbers start at 1, so a poll with after=0 asks for everything.
      events.push_back({++event_seq, std::move(event), std::move(payload)});
    }
    events_cv.notify_all();
  }

  // ---- the host's main thread ----
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      main_queue.push_back(std::move(fn));
    }
    main_cv.notify_all();
  }
  void main_loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu);
        main_cv.wait(lock, [&] { return stopping || !main_queue.empty(); });
        // Stopping wins over queued work: what is still in the queue does not run, which is why
        // bridge_call watches the flag itself.
        if (stopping) return;
        fn = std::move(main_queue.front());
        main_queue.pop_front();
      }
      // Runs without the lock, because bridge work takes `mu` again through the window and dialog
      // methods.
      fn();
    }
  }

  // ---- HTTP ----
  Response handle(const Request& r);
  Response bridge_call(const Request& r);
  Response events_after(const Request& r);
  Response record();
  void serve(int fd);
  void accept_loop();

  const AssetStore& assets;
  CommandHandler handler;
  std::optional<PageBridge> bridge;  // once the origin is known
  std::shared_ptr<AppState> app_state;
  ThreadRuntime tasks;
  std::string origin;
  std::string host_header;
  std::string token = random_token();
  std::uint16_t port = 0;
  int listen_fd = -1;

  // Guards the stop flag, the queues, the event list with its counter, the recorded lists and,
  // while the acceptor runs, `connections`. The bridge, origin and port are set before the threads
  // start and are read without it.
  std::mutex mu;
  std::condition_variable main_cv;
  std::condition_variable events_cv;
  bool stopping = false;
  std::deque<std::function<void()>> main_queue;
  struct Event {
    std::uint64_t seq;
    std::string event;
    std::string payload;
  };
  std::vector<Event> events;
  std::uint64_t event_seq = 0;
  std::deque<bool> confirms;
  std::deque<std::optional<std::string>> folders;
  std::vector<std::string> dialogs;
  std::vector<std::string> windows;
  std::vector<std::string> opened;
  std::list<std::thread> connections;
  std::thread main_thread;
  std::thread acceptor;
};

Response TestHost::Impl::handle(const Request& r) {
  // Only the driver and the page of this host: no other host name (a rebound
  // name), no request a page of another origin sent.
  if (r.header("Host") != host_header) return {403, "text/plain", "wrong host"};
  if (auto o = r.header("Origin"); o && *o != origin) return {403, "text/plain", "other origin"};
  // The two excluded paths go on to the token check below instead of being looked up as assets.
  if (r.method == "GET" && r.path != "/events" && r.path != "/record") {
    auto asset = resolve_asset(assets, r.path);
    if (!asset) return {404, "text/plain", "not found"};
    return {200, asset->mime, std::move(asset->body), std::move(asset->policy)};
  }
  // A missing header compares unequal too, so this one test covers both cases.
  if (r.header("X-Morvane-Token") != token) return {403, "text/plain", "no token"};
  if (r.method == "POST" && r.path == "/bridge") return bridge_call(r);
  if (r.method == "GET" && r.path == "/events") return events_after(r);
  if (r.method == "GET" && r.path == "/record") return record();
  if (r.method == "POST" && r.path == "/emit") {
    std::string event = r.param("event");
    // Parsed only to check it; the payload is passed on as the text that came in.
    auto valid = json::read_document(r.body, [](json::Reader& rd) { return rd.skip(); });
    if (event.empty() || !valid) return {400, "text/plain", "an event name and a JSON payload"};
    (void)emit(event, r.body);
    return {200, "application/json", "null"};
  }
  if (r.method == "POST" && r.path == "/script/confirm") {
    if (r.body != "true" && r.body != "false") return {400, "text/plain", "true or false"};
    std::lock_guard lock(mu);
    confirms.push_back(r.body == "true");
    return {200, "application/json", "null"};
  }
  if (r.method == "POST" && r.path == "/script/folder") {
    std::lock_guard lock(mu);
    folders.push_back(r.body.empty() ? std::nullopt : std::optional<std::string>(r.body));
    return {200, "application/json", "null"};
  }
  return {404, "text/plain", "not found"};
}

Response TestHost::Impl::bridge_call(const Request& r) {
  // Shared with the callback, which can outlive this call when the host stops first. The body is
  // copied into the posted work for the same reason.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  auto once = std::make_shared<std::atomic<bool>>(false);
  std::string page_origin = r.header("X-Morvane-Page-Origin").value_or("");
  post([this, body = r.body, page_origin, answer, once] {
    bridge->handle(*this, *this, Caller{kMainWindow, page_origin}, body,
                   [answer, once](std::string envelope) {
                     // Only the first answer gets through; a second set_value on the same promise
                     // would throw.
                     if (!once->exchange(true)) answer->set_value(std::move(envelope));
                   });
  });
  // A command that never answers (a launcher update that restarts) keeps the
  // call open until the host stops.
  while (future.wait_for(200ms) != std::future_status::ready) {
    // Looked at after each 200 ms wait, since stopping does not wake the future.
    std::lock_guard lock(mu);
    if (stopping) return {503, "text/plain", "stopping"};
  }
  return {200, "application/json", future.get()};
}

Response TestHost::Impl::events_after(const Request& r) {
  // A missing or non-numeric value becomes 0 and returns the whole list.
  const std::uint64_t after = std::strtoull(r.param("after").c_str(), nullptr, 10);
  std::unique_lock lock(mu);
  // With events 1 and 2 stored, after=1 returns number 2 at once, while after=2 waits for number
  // 3. On a time-out the answer is an empty array, and the client can ask again with the same
  // number.
  events_cv.wait_for(lock, 20s, [&] { return stopping || event_seq > after; });
  json::Writer w;
  w.begin_array();
  for (const Event& e : events) {
    if (e.seq <= after) continue;
    w.begin_object();
    w.key("seq");
    w.u64(e.seq);
    w.key("event");
    w.string(e.event);
    w.key("payload");
    // Written as a JSON string, not as nested JSON, so the reader has to parse it once more.
    w.string(e.payload);
    w.end_object();
  }
  w.end_array();
  return {200, "application/json", w.take()};
}

Response TestHost::Impl::record() {
  std::lock_guard lock(mu);
  json::Writer w;
  w.begin_object();
  w.key("dialogs");
  w.begin_array();
  // Each entry is already a JSON object built by show_message; writing it as a string would quote
  // it again.
  for (const std::string& d : dialogs) w.raw(d);
  w.end_array();
  for (auto [key, list] : {std::pair{"windows", &windows}, {"opened", &opened}}) {
    w.key(key);
    w.begin_array();
    for (const std::string& s : *list) w.string(s);
    w.end_array();
  }
  w.end_object();
  return {200, "application/json", w.take()};
}

void TestHost::Impl::serve(int fd) {
  if (auto request = read_request(fd)) {
    Response res = handle(*request);
    std::string head = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n",
        res.status, reason(res.status), res.type, res.body.size());
    if (res.policy) head += "Content-Security-Policy: " + *res.policy + "\r\n";
    head += "\r\n";
    if (send_all(fd, head)) send_all(fd, res.body);
  }
  ::close(fd);
}

void TestHost::Impl::accept_loop() {
  for (;;) {
    int fd = ::accept(listen_fd, nullptr, nullptr);
    // Taken only after accept returns, so a blocked accept holds nobody up. Testing the flag and
    // adding the thread under one lock means no connection is added once stopping is set.
    std::lock_guard lock(mu);
    if (stopping) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    connections.emplace_back([this, fd] { serve(fd); });
  }
}

TestHost::TestHost(const AssetStore& assets, CommandHandler handler, std::uint16_t port)
    : impl_(std::make_unique<Impl>(assets, std::move(handler))) {
  AppStateOps ops = AppStateOps::system();
  // Tests see what would have opened instead of a file manager opening.
  ops.open_in_explorer = [impl = impl_.get()](const std::string& target) {
    std::lock_guard lock(impl->mu);
    impl->opened.push_back(target);
  };
  impl_->app_state = std::make_shared<AppState>(load_settings(), std::move(ops));

  // SOCK_CLOEXEC keeps the listening socket out of programs that this process executes.
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 64) != 0) {
    std::perror("test host: bind 127.0.0.1");
    std::abort();
  }
  // With port 0 the system picks the port, so it is read back before the Host value, the origin
  // and the bridge's permissions are built from it.
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  impl_->host_header = fmt::format("127.0.0.1:{}", impl_->port);
  impl_->origin = "http://" + impl_->host_header;
  impl_->bridge.emplace(page_permissions(impl_->origin), impl_->handler);
  // The threads start last, because they use the fields set above without a lock.
  impl_->main_thread = std::thread([impl = impl_.get()] { impl->main_loop(); });
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

TestHost::~TestHost() {
  {
    // Set under the lock so that a waiter cannot test the flag, miss the change and then sleep
    // through the notification.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->main_cv.notify_all();
  impl_->events_cv.notify_all();
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  // The flag was set before the shutdown that wakes accept, so the loop sees it and ends. The
  // socket is closed only after this join, and from here on `connections` no longer grows, so the
  // last loop needs no lock.
  impl_->acceptor.join();
  ::close(impl_->listen_fd);
  impl_->main_thread.join();
  for (std::thread& t : impl_->connections) t.join();
}

std::uint16_t TestHost::port() const {
  return impl_->port;
}
std::string TestHost::url() const {
  return impl_->origin;
}
const std::string& TestHost::token() const {
  return impl_->token;
}
// Calls made through this reference run on the caller's thread, not on the host's main thread.
App& TestHost::app() {
  return *impl_;
}

}  // namespace morvane::launcher
