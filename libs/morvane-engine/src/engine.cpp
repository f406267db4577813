/*
 * Builds the engine from its configuration and serves small HTTP fetches held in memory. Creation
 * checks the base address, builds the client for it and checks the channel name, so an Engine
 * exists only if all three succeeded. Requests then go through url, which resolves a reference
 * against the base, and get, which adds the token. http_get_bytes joins these with a body sink
 * that enforces a size limit.
 */
#include "morvane-engine/engine.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "builtin_keys.h"
#include "morvane-engine/fsutil.h"
#include "quillet-core/text.h"

namespace morvane {

std::string_view builtin_key_list() {
  return kBuiltinKeyList;
}

// Aborts the process on a malformed list instead of returning an error: the list is built in, so
// the program cannot go on with other keys.
std::vector<quillet::PublicKeyEntry> parse_builtin_keys(std::string_view text) {
  auto keys = quillet::parse_keys(text);
  if (!keys) {
    fmt::print(stderr, "keys/manifest_pubkeys.txt повреждён: {}\n", keys.error().debug());
    std::fflush(stderr);
    std::abort();
  }
  return std::move(keys).value();
}

EngineConfig EngineConfig::create(std::string_view base_url, std::string_view channel,
                                  std::string_view install_dir) {
  auto keys = parse_builtin_keys(kBuiltinKeyList);
  EngineConfig c;
  c.base_url = std::string(base_url);
  c.channel = std::string(channel);
  c.install_dir = std::string(install_dir);
  c.keys = std::move(keys);
  return c;
}

// The first character must be a letter or digit, which rules out "..", ".x" and "-x"; slashes are
// refused throughout. Explicit ranges keep the result independent of the locale.
bool is_safe_channel_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(name.front())) return false;
  for (char c : name) {
    if (!alnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

Engine::Engine(EngineConfig c, Url b, std::filesystem::path r, HttpClient cl)
    : config(std::move(c)),
      base(std::move(b)),
      root(std::move(r)),
      client(std::move(cl)),
      progress(std::make_shared<Progress>()) {}

CmdResult<EngineRef> Engine::create(EngineConfig config) {
  Url base = QTRY(check_base_url(config.base_url));
  HttpClient client = QTRY(build_client(base));
  if (!is_safe_channel_name(config.channel)) {
    return quillet::fail(CmdError(
        code::channel,
        fmt::format("недопустимое имя канала: {}", quillet::debug_quoted(config.channel))));
  }
  // Taken from install_dir before config is moved into the constructor call below, where the
  // evaluation order of arguments is not fixed.
  std::filesystem::path root = long_path(config.install_dir);
  return EngineRef(
      new Engine(std::move(config), std::move(base), std::move(root), std::move(client)));
}

CmdResult<Url> Engine::url(std::string_view reference) const {
  auto r = parse_url(reference, &base);
  if (!r) return quillet::fail(CmdError(code::url, std::move(r).error()));
  return std::move(r).value();
}

HttpRequest Engine::get(const Url& url) const {
  HttpRequest req;
  req.url = url;
  if (config.auth_token) req.header("authorization", fmt::format("Bearer {}", *config.auth_token));
  return req;
}

namespace {

// Keeps the body of a 2xx answer up to a bound; anything else is not read.
class BoundedBody : public BodySink {
 public:
  explicit BoundedBody(std::size_t max) : max_(max) {}

  bool on_head(const ResponseHead& head) override {
    status_ = head.status;
    if (status_ < 200 || status_ > 299) return false;
    if (auto n = head.content_length()) {
      // A declared length over the limit is refused before any body is read. The header may be
      // absent or wrong, so on_data counts the bytes as well.
      if (*n > max_) {
        too_large_ = true;
        return false;
      }
      body_.reserve(static_cast<std::size_t>(*n));
    }
    return true;
  }

  bool on_data(std::string_view piece) override {
    // Written as a subtraction so that it cannot overflow; body_ never grows past max_, so it
    // cannot wrap either. With a limit of 10 and 8 bytes kept, a piece of 3 is refused whole.
    if (piece.size() > max_ - body_.size()) {
      too_large_ = true;
      return false;
    }
    body_.append(piece);
    return true;
  }

  long status() const { return status_; }
  bool too_large() const { return too_large_; }
  std::string take() { return std::move(body_); }

 private:
  std::size_t max_;
  long status_ = 0;
  bool too_large_ = false;
  std::string body_;
};

}  // namespace

CmdResult<std::string> http_get_bytes(const Engine& engine, std::string_view reference,
                                      std::size_t max_bytes) {
  Url url = QTRY(engine.url(reference));
  BoundedBody sink(max_bytes);
  auto sent = engine.client.send(engine.get(url), sink);
  if (!sent) return quillet::fail(net_error(sent.error()));
  std::string shown = url.href_without_credentials();
  // The status is tested before the size, so an error answer is reported by its code. Without any
  // response head it is still 0 and fails here too.
  if (sink.status() < 200 || sink.status() > 299) {
    return quillet::fail(
        CmdError(code::http, fmt::format("{}: HTTP {}", shown, status_text(sink.status()))));
  }
  if (sink.too_large()) {
    return quillet::fail(
        CmdError(code::http, fmt::format("{}: ответ больше {} байт", shown, max_bytes)));
  }
  return sink.take();
}

}  // namespace morvane
