/*
 * Performs HTTP requests over libcurl and follows redirects itself, so that the next URL can be
 * judged before it is requested. build_client makes the shared state: base host, scheme rule,
 * time-outs and a pool of idle handles. A transfer borrows one handle, sets it up afresh for each
 * hop and gives it back when destroyed. While a hop runs, curl's callbacks gather the head and
 * pass the body to the caller's sink; on_done then either finishes with a result or starts the
 * next hop on the same handle.
 */
#include "morvane-engine/net.h"

#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "morvane-engine/net_testing.h"
#include "morvane-engine/version.h"
#include "net_trust.h"

namespace morvane {

namespace detail {

// Held through a shared_ptr, so the copy of the client inside a transfer keeps the pool and the
// connect_to list alive until the handle has been given back.
struct ClientState {
  std::string base_host;
  bool https_only = true;
  ClientTimeouts timeouts;
  std::string ca_pem;                // empty: the system's store
  curl_slist* connect_to = nullptr;  // owned

  // Idle easy handles keep their open connections, so the next request to the same
  // server skips the connect and the TLS handshake.
  mutable std::mutex pool_mu;
  mutable std::vector<CURL*> pool;
  // A handle returned while eight are already idle is cleaned up instead, which closes its
  // connections.
  static constexpr std::size_t kPoolMax = 8;

  // Prefers the handle returned last, whose connection has had the least time to go stale. Null
  // means that curl could not make a new one.
  CURL* take_handle() const {
    {
      std::lock_guard lock(pool_mu);
      if (!pool.empty()) {
        CURL* h = pool.back();
        pool.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* h) const {
    // Clears the options, which still point into the finished transfer, but keeps the open
    // connections that make pooling worthwhile.
    curl_easy_reset(h);
    {
      std::lock_guard lock(pool_mu);
      if (pool.size() < kPoolMax) {
        pool.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h);
  }

  ~ClientState() {
    for (CURL* h : pool) curl_easy_cleanup(h);
    curl_slist_free_all(connect_to);
  }
};

}  // namespace detail

namespace {

// Guards the object behind hooks(). Callers take the lock before the call and keep it while they
// use the reference.
std::mutex hooks_mu;
net_testing::Hooks& hooks() {
  static net_testing::Hooks h;
  return h;
}

// Touches A to Z alone, so header names compare the same under any locale.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `lower_name` must already be in lower case, since only the names in the list are lowered:
// "Content-Type" matches "content-type".
bool has_header(const HttpHeaders& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers) {
    if (name.size() != lower_name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = ascii_lower(name[i]) == lower_name[i];
    if (same) return true;
  }
  return false;
}

// Line ends are cut from the back only, which is where curl leaves the CR LF of a header line.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// `text` with the user-info of its authority, if any, shown as "***": the text of a URL
// that goes into a message must not carry its credentials. The parser finds an authority
// after "scheme:" whatever the slashes, backslashes, tabs and line breaks in between, so
// the same is skipped here.
std::string without_userinfo(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::string(text);
  std::size_t start = colon + 1;
  while (start < text.size() &&
         std::string_view("/\\\t\n\r").find(text[start]) != std::string_view::npos)
    ++start;
  std::size_t end = text.find_first_of("/?#\\", start);
  if (end == std::string_view::npos) end = text.size();
  auto at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + "***" + std::string(text.substr(start + at));
}

// 300, 304 and 305 are left out and so reach the sink as final responses.
bool is_redirect_status(long s) {
  return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

void global_init() {
  // Threads that arrive during the first call wait until curl is ready.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// A status not listed gets the default text, so status_text(599) gives "599 <unknown status
// code>".
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

std::string status_text(long status) {
  return fmt::format("{} {}", status, reason_phrase(status));
}

// Accepts https for any host and plain http for a loopback host alone.
CmdResult<Url> check_base_url(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed) {
    return quillet::fail(
        CmdError(code::url, fmt::format("{}: {}", without_userinfo(text), parsed.error())));
  }
  Url url = std::move(parsed).value();
  // Without the final slash, resolving a relative reference would replace the last segment:
  // "a.json" against "/files" gives "/a.json", against "/files/" it gives "/files/a.json".
  if (url.path.empty() || url.path.back() != '/') url.path += '/';
  if (url.scheme == "https") return url;
  if (url.scheme == "http" && url.host_is_loopback()) return url;
  return quillet::fail(
      CmdError(code::url, fmt::format("разрешён только https: {}", without_userinfo(text))));
}

CmdError net_error(const HttpError& e) {
  return CmdError(e.timeout ? code::timeout : code::net, e.message);
}

// Follow needs the very host of the base URL. Stop is not an error: the redirect response itself
// is then delivered as the answer.
RedirectDecision redirect_policy(std::string_view base_host, const Url& next,
                                 std::span<const std::string> requested) {
  // `requested` includes the first URL, so five redirects can be followed and a sixth fails. This
  // is tested before the host, so a sixth redirect to another host fails as well.
  if (requested.size() >= 6) return {RedirectAction::Fail, "слишком много редиректов"};
  if (!next.host.empty() && next.host == base_host) return {RedirectAction::Follow, {}};
  return {RedirectAction::Stop, {}};
}

// Compares exactly. on_header stores names in lower case, so `name` must be given that way; of
// repeated headers the first is returned.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
  auto v = header("content-length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // The whole value must be a number that fits 64 bits; "12, 12" or an overflowing value counts as
  // no length at all.
  if (ec != std::errc() || p != v->data() + v->size()) return std::nullopt;
  return n;
}

// ---- client ----

const std::string& HttpClient::base_host() const {
  return state_->base_host;
}
bool HttpClient::https_only() const {
  return state_->https_only;
}
const ClientTimeouts& HttpClient::timeouts() const {
  return state_->timeouts;
}

// Blocks until the whole chain of redirects is done; the sink is called on this thread.
quillet::Result<ResponseHead, HttpError> HttpClient::send(const HttpRequest& request,
                                                          BodySink& sink) const {
  HttpTransfer t(*this, request, sink);
  t.run();
  return t.result();
}

CmdResult<HttpClient> build_client(const Url& base) {
  ClientTimeouts timeouts;
  {
    // The lock is released before the other overload is called, because that one takes the same
    // mutex and std::mutex is not recursive.
    std::lock_guard lock(hooks_mu);
    if (hooks().timeouts) timeouts = *hooks().timeouts;
  }
  return build_client(base, timeouts);
}

CmdResult<HttpClient> build_client(const Url& base, const ClientTimeouts& timeouts) {
  global_init();
  auto state = std::make_shared<detail::ClientState>();
  state->base_host = base.host;
  // Fixed by the base URL for the client's whole life, and applied to redirect targets too.
  state->https_only = !base.host_is_loopback();
  state->timeouts = timeouts;
  {
    std::lock_guard lock(hooks_mu);
    state->ca_pem = hooks().ca_pem;
    for (const auto& name : hooks().loopback_names) {
      // In curl's format this means: for this name on any port, connect to loopback on the port
      // that was asked for. The URL and the TLS name check still use the original name.
      std::string entry = name + "::127.0.0.1:";
      // On failure the old list stays intact, so it is replaced only after a success and the
      // state's destructor frees what was built.
      curl_slist* next = curl_slist_append(state->connect_to, entry.c_str());
      if (next == nullptr) return quillet::fail(net_error({false, "out of memory"}));
      state->connect_to = next;
    }
  }
  // A client that cannot make a handle is of no use; find out now, not at the first request.
  CURL* probe = curl_easy_init();
  if (probe == nullptr) {
    return quillet::fail(net_error({false, "HTTP client could not be initialised"}));
  }
  curl_easy_cleanup(probe);
  return HttpClient(std::move(state));
}

namespace net_testing {

// Clients already built keep the values that build_client copied into their state.
void set_hooks(Hooks h) {
  std::lock_guard lock(hooks_mu);
  hooks() = std::move(h);
}

void clear_hooks() {
  set_hooks({});
}

}  // namespace net_testing

// ---- transfer ----

// The state of one request of the chain, reached from curl's callbacks.
struct HttpTransfer::Hop {
  using Clock = std::chrono::steady_clock;

  // curl holds raw pointers to the hop and its errbuf, so the hop lives on the heap and stays at
  // one address until hop_ is replaced.
  HttpTransfer* owner = nullptr;
  std::string href;
  std::string safe_url;  // for messages
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  ResponseHead head;
  bool head_done = false;
  // Set only when the policy says Follow. on_body then discards the body, and on_done starts the
  // next hop.
  std::optional<Url> redirect_to;
  // The reason for a stop made in head_complete; curl itself would report no more than a write
  // error.
  std::optional<HttpError> failure;
  bool sink_stopped = false;
  std::size_t skipped = 0;
  static constexpr std::size_t kMaxSkippedBody = 64 * 1024;

  bool connected = false;
  bool held = false;  // the sink holds a piece back
  bool idle_timeout = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;

  ~Hop() { curl_slist_free_all(headers); }

  void touch() { last_activity = Clock::now(); }

  // The head of a final response is complete: decide what becomes of it. False stops
  // the hop.
  bool head_complete() {
    // Set before anything else, so that header lines arriving after the body are taken as trailers
    // and leave the head unchanged.
    head_done = true;
    const HttpClient& client = owner->client_;
    // A redirect without a Location, with one that does not parse, or to another host falls
    // through and goes to the sink like any final response.
    if (is_redirect_status(head.status)) {
      if (auto location = head.header("location")) {
        // A Location of another scheme is judged by its host too: followed on the same
        // host, it is then refused by the client's scheme rule.
        auto next = parse_url(*location, &owner->request_.url);
        if (next) {
          auto d = redirect_policy(client.base_host(), *next, owner->requested_);
          if (d.action == RedirectAction::Fail) {
            failure = HttpError{false, fmt::format("redirect failed ({}): {}", safe_url, d.error)};
            return false;
          }
          if (d.action == RedirectAction::Follow) {
            redirect_to = std::move(next).value();
            return true;  // its body is skipped (on_body), so the connection can be reused
          }
        }
      }
    }
    // The URL of this hop, which after redirects differs from the one first asked for.
    head.url = owner->request_.url;
    if (!owner->sink_.on_head(head)) {
      sink_stopped = true;
      return false;
    }
    return true;
  }

  // curl passes one complete line per call. Returning anything but n aborts the transfer.
  static std::size_t on_header(char* data, std::size_t, std::size_t n, void* ud) {
    auto* h = static_cast<Hop*>(ud);
    h->touch();
    if (h->head_done) return n;  // trailers
    std::string_view line = trim_ows(std::string_view(data, n));
    // A status line starts the head anew, so the headers of a 103 do not mix with those of the 200
    // that follows it.
    if (line.substr(0, 5) == "HTTP/") {
      h->head.headers.clear();
      h->head.status = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        // "HTTP/1.1 200 OK" yields 200; a line without a readable code leaves the status at 0.
        auto code = line.substr(sp + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), h->head.status);
      }
      return n;
    }
    if (line.empty()) {
      if (h->head.status >= 100 && h->head.status < 200) return n;  // an interim response
      return h->head_complete() ? n : 0;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name(line.substr(0, colon));
    for (char& c : name) c = ascii_lower(c);
    // Repeated headers are kept as separate entries, in order of arrival.
    h->head.headers.emplace_back(std::move(name), std::string(trim_ows(line.substr(colon + 1))));
    return n;
  }

  static std::size_t on_body(char* data, std::size_t, std::size_t n, void* ud) {
    auto* h = static_cast<Hop*>(ud);
    h->touch();
    if (n == 0) return 0;
    if (h->redirect_to) {
      // A redirect's body is skipped; one that goes on and on is not worth the wait.
      h->skipped += n;
      // The 0 makes curl fail the hop, but on_done looks at redirect_to before the code, so the
      // redirect is still followed; what is lost is the connection.
      return h->skipped > kMaxSkippedBody ? 0 : n;
    }
    // Asked before on_data, so a piece that is held back has not been seen by the sink and is not
    // delivered twice.
    if (h->owner->sink_.hold()) {
      h->held = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps the piece and offers it again on resume
    }
    if (!h->owner->sink_.on_data(std::string_view(data, n))) {
      // Lets on_done tell a sink that has had enough, which is a success, from a real write error.
      h->sink_stopped = true;
      return 0;
    }
    return n;
  }

  // curl calls this once the connection, TLS included, is ready and before the request is sent,
  // also when a pooled connection is reused.
  static int on_connected(void* ud, char*, char*, int, int) {
    auto* h = static_cast<Hop*>(ud);
    h->connected = true;
    h->touch();
    return CURL_PREREQFUNC_OK;
  }

  // Called often while data flows and about once a second while it does not: this is
  // where the idle read time-out is kept.
  static int on_progress(void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* h = static_cast<Hop*>(ud);
    // The callback also runs when nothing moves, so only a change in the counters counts as
    // activity.
    if (dlnow != h->last_dl || ulnow != h->last_ul) {
      h->last_dl = dlnow;
      h->last_ul = ulnow;
      h->touch();
    }
    if (!h->connected) return 0;  // the connect time-out governs until then
    if (h->held) {
      h->touch();  // we are not waiting for the server
      return 0;
    }
    // The limit is on silence, not on total time: a slow download that keeps moving is never cut
    // off here. The 1 makes curl abort, and idle_timeout tells on_done why.
    if (Clock::now() - h->last_activity > h->owner->client_.timeouts().read) {
      h->idle_timeout = true;
      return 1;
    }
    return 0;
  }
};

// The result starts as a failure, so reading it before the transfer has finished cannot look like
// a success. The transfer may already be finished on return, when no handle could be made or the
// scheme was refused.
HttpTransfer::HttpTransfer(HttpClient client, HttpRequest request, BodySink& sink)
    : client_(std::move(client)),
      request_(std::move(request)),
      sink_(sink),
      result_(quillet::fail(HttpError{false, "transfer not run"})) {
  global_init();
  easy_ = client_.state_->take_handle();
  if (easy_ == nullptr) {
    finish(quillet::fail(HttpError{false, "HTTP client could not make a handle"}));
    return;
  }
  start_hop();
}

HttpTransfer::~HttpTransfer() {
  // Runs before the members are destroyed, so the handle is reset while the hop and request it
  // points to still exist.
  if (easy_ != nullptr) client_.state_->give_back(easy_);
}

void HttpTransfer::finish(quillet::Result<ResponseHead, HttpError> r) {
  result_ = std::move(r);
  finished_ = true;
}

void HttpTransfer::start_hop() {
  const Url& url = request_.url;
  auto hop = std::make_unique<Hop>();
  hop->owner = this;
  hop->href = url.href();
  hop->safe_url = url.href_without_credentials();
  // https always passes, http only when the client was built for a loopback base, and any other
  // scheme never.
  if (url.scheme != "https" && (client_.https_only() || url.scheme != "http")) {
    hop_ = std::move(hop);
    finish(quillet::fail(HttpError{
        false, fmt::format("URL scheme is not allowed (only https): {}", hop_->safe_url)}));
    return;
  }
  requested_.push_back(hop->href);

  CURL* e = easy_;
  // Drops the previous hop's options while keeping its connection, which a redirect to the same
  // host can reuse.
  curl_easy_reset(e);
  curl_easy_setopt(e, CURLOPT_URL, hop->href.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, client_.https_only() ? "https" : "http,https");
  // Redirects are left to on_done; curl would follow them without asking redirect_policy.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_USERAGENT, kEngineUserAgent);
  // Keeps curl from using signals for its time-outs, which would be unsafe with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(client_.timeouts().connect.count()));
  // No limit on the whole transfer, since a large download may take long; on_progress watches for
  // silence instead.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, hop->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Hop::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, hop.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Hop::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, hop.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Hop::on_connected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, hop.get());
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Hop::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, hop.get());
  // curl does not call the progress function unless this is turned off, and the idle time-out
  // depends on it.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  const auto& state = *client_.state_;
  if (!state.ca_pem.empty()) {
    // Given certificates replace the system's store. curl copies the blob, so the local struct may
    // go out of scope.
    curl_blob blob{const_cast<char*>(state.ca_pem.data()), state.ca_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
  } else {
    detail::use_system_trust_store(e);
  }
  if (state.connect_to != nullptr) curl_easy_setopt(e, CURLOPT_CONNECT_TO, state.connect_to);

  for (const auto& [name, value] : request_.headers) {
    // curl reads "Name:" as an order to remove the header; "Name;" is its way to send one with an
    // empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    hop->headers = curl_slist_append(hop->headers, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  hop->headers = curl_slist_append(hop->headers, "Expect:");
  // curl would give a POST without a body a form content type of its own.
  if (request_.method == "POST" && request_.body.empty() &&
      !has_header(request_.headers, "content-type"))
    hop->headers = curl_slist_append(hop->headers, "Content-Type:");
  // curl does not copy the list, so the hop owns it and frees it in its destructor.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hop->headers);

  if (request_.method == "GET" && request_.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request_.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // The size is given explicitly because a body may hold zero bytes, at which curl would
    // otherwise stop counting.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    // Not copied by curl: request_.body must stay unchanged until the hop is over.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.data());
    // The body options make the request a POST; for PUT and others, or a GET with a body, only the
    // method word is changed.
    if (request_.method != "POST")
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  }
  // The previous hop is freed here, once the handle no longer points into it.
  hop_ = std::move(hop);
}

// Called with curl's code when a hop ends. True means the result is set; false means that the next
// hop is ready on the same handle and must be performed. The callbacks' own flags are read first,
// since a stop they asked for reaches us as a curl error.
bool HttpTransfer::on_done(CURLcode code) {
  if (finished_) return true;
  Hop& h = *hop_;
  if (h.failure) {
    finish(quillet::fail(*h.failure));
    return true;
  }
  if (h.redirect_to) {
    long status = h.head.status;
    // Moved out, like the status above, because start_hop replaces hop_ and `h` is then gone.
    Url next = std::move(*h.redirect_to);
    if (client_.https_only() && next.scheme != "https") {
      finish(quillet::fail(
          HttpError{false, fmt::format("redirect to a URL that is not https refused: {}",
                                       next.href_without_credentials())}));
      return true;
    }
    // As browsers do: 303 always, and 301/302 after a POST, continue as a GET.
    if (status == 303 || ((status == 301 || status == 302) && request_.method == "POST")) {
      // A HEAD stays a HEAD, or the next hop would fetch a body nobody asked for. 307 and 308 skip
      // this block and repeat the method and body unchanged.
      if (request_.method != "HEAD") request_.method = "GET";
      request_.body.clear();
      // These headers describe the body that was just dropped.
      std::erase_if(request_.headers, [](const auto& kv) {
        std::string n = kv.first;
        for (char& c : n) c = ascii_lower(c);
        return n == "content-type" || n == "content-length";
      });
    }
    request_.url = std::move(next);
    start_hop();
    // start_hop may itself have finished the transfer by refusing the scheme, so a plain false
    // would be wrong.
    return finished_;
  }
  // A sink that stopped counts as success whatever the code. Otherwise curl must report success
  // too, so a body cut short after a good head is still a failure.
  if (h.sink_stopped || (code == CURLE_OK && h.head_done)) {
    finish(h.head);
    return true;
  }
  // curl reports this only as an abort by a callback; here it becomes a time-out for the caller.
  if (h.idle_timeout) {
    finish(quillet::fail(
        HttpError{true, fmt::format("operation timed out: no data from the server for {} ms ({})",
                                    client_.timeouts().read.count(), h.safe_url)}));
    return true;
  }
  if (code == CURLE_OK) {
    finish(quillet::fail(HttpError{false, fmt::format("no response ({})", h.safe_url)}));
    return true;
  }
  std::string text = curl_easy_strerror(code);
  // The buffer holds more detail than the general text, but curl may leave it empty.
  if (h.errbuf[0] != '\0') text += fmt::format(": {}", trim_ows(h.errbuf));
  finish(quillet::fail(
      HttpError{code == CURLE_OPERATION_TIMEDOUT, fmt::format("{} ({})", text, h.safe_url)}));
  return true;
}

bool HttpTransfer::held() const {
  return !finished_ && hop_ && hop_->held;
}

CURLcode HttpTransfer::resume() {
  if (!held()) return CURLE_OK;
  // Cleared before the call, because curl may offer the kept piece from inside curl_easy_pause and
  // the sink may hold it again.
  hop_->held = false;
  // The idle time starts afresh, so the pause is not blamed on the server.
  hop_->touch();
  return curl_easy_pause(easy_, CURLPAUSE_CONT);
}

void HttpTransfer::run() {
  while (CURL* e = easy()) {
    // One perform is one hop; the loop goes round again when on_done has set up a redirect.
    if (on_done(curl_easy_perform(e))) break;
  }
}

}  // namespace morvane
