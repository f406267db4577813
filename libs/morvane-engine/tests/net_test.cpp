// The HTTPS client's rules, seen from outside: base URLs, redirects, time-outs, body
// bounds and request headers, against the scripted loopback server.

#include "morvane-engine/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loopback_engine.h"
#include "morvane-engine/engine.h"
#include "morvane-engine/net_testing.h"
#include "morvane-testserver/test_server.h"

namespace {

using namespace std::chrono_literals;
using morvane::CmdError;
using morvane::EngineConfig;
using morvane::EngineRef;
using testserver::Answer;
using testserver::BodyMode;
using testserver::Server;

// ---- base URLs ----

TEST(CheckBaseUrl, AcceptedFormsGetTheirSlash) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://cdn.example.com/launcher", "https://cdn.example.com/launcher/"},
      {"https://cdn.example.com", "https://cdn.example.com/"},
      {"https://cdn.example.com/launcher/", "https://cdn.example.com/launcher/"},
      {"https://cdn.example.com/launcher?v=2", "https://cdn.example.com/launcher/?v=2"},
      {"https://cdn.example.com:8443/a/b#top", "https://cdn.example.com:8443/a/b/#top"},
      {"http://localhost:8080/launcher", "http://localhost:8080/launcher/"},
      {"http://LocalHost:8080/x", "http://localhost:8080/x/"},
      {"http://127.0.0.1/", "http://127.0.0.1/"},
      {"http://[::1]:9000", "http://[::1]:9000/"},
      {"http://[0:0:0:0:0:0:0:1]/x", "http://[::1]/x/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = morvane::check_base_url(c.in);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->href(), c.out);
  }
}

TEST(CheckBaseUrl, RefusedFormsNameTheTextAsGiven) {
  for (const char* in :
       {"http://127.0.0.2/", "http://127.1.2.3:8080/", "http://example.com/launcher",
        "http://localhost.example.com/", "ftp://localhost/", "ws://127.0.0.1/"}) {
    SCOPED_TRACE(in);
    auto r = morvane::check_base_url(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CmdError("E_URL", std::string("разрешён только https: ") + in));
  }
  auto r = morvane::check_base_url("no scheme here");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_URL");
  EXPECT_EQ(r.error().message.rfind("no scheme here: ", 0), 0u) << r.error().message;
  EXPECT_GT(r.error().message.size(), std::string("no scheme here: ").size());
}

TEST(CheckBaseUrl, CredentialsNeverReachTheMessage) {
  // The parser also takes an authority after "scheme:" with no slashes, with backslashes, or
  // with tabs and line breaks among the slashes.
  for (const char* in : {"http://user:hunter2@example.com/", "https://user:hunter2@[bad/",
                         "http:user:hunter2@example.com/", "http:\\\\user:hunter2@example.com/",
                         "http:/\t/user:hunter2@example.com/", "https:user:hunter2@[bad/",
                         "ftp:user:hunter2@localhost/"}) {
    SCOPED_TRACE(in);
    auto r = morvane::check_base_url(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos) << r.error().message;
  }
}

// ---- redirect rule ----

TEST(RedirectPolicy, SameHostOnlyAndAtMostFiveRedirects) {
  auto url = [](const char* s) { return morvane::parse_url(s).value(); };
  std::vector<std::string> five(5, "https://a.example/x");
  std::vector<std::string> six(6, "https://a.example/x");
  using morvane::RedirectAction;
  struct Case {
    const char* next;
    const std::vector<std::string>* requested;
    RedirectAction action;
  } cases[] = {
      {"https://a.example/y", &five, RedirectAction::Follow},
      {"http://a.example:81/y", &five, RedirectAction::Follow},  // scheme and port not compared
      {"https://A.EXAMPLE/y", &five, RedirectAction::Follow},    // the parser lower-cases hosts
      {"https://b.example/y", &five, RedirectAction::Stop},
      {"https://a.example.evil/y", &five, RedirectAction::Stop},
      {"ftp://a.example/y", &five, RedirectAction::Follow},  // the client refuses it then
      {"mailto:x@a.example", &five, RedirectAction::Stop},   // no host
      {"https://a.example/y", &six, RedirectAction::Fail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    auto d = morvane::redirect_policy("a.example", url(c.next), *c.requested);
    EXPECT_EQ(d.action, c.action);
    if (c.action == RedirectAction::Fail) {
      EXPECT_EQ(d.error, "слишком много редиректов");
    }
  }
}

TEST(StatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(morvane::status_text(404), "404 Not Found");
  EXPECT_EQ(morvane::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(morvane::status_text(599), "599 <unknown status code>");
}

// ---- requests against the loopback server ----

class Net : public testing_support::LoopbackEngine {
 protected:
  // For clients built from now on.
  void use_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds read,
                    std::vector<std::string> loopback_names = {}) {
    net = {connect, read, std::move(loopback_names)};
    net.apply();
  }

  EngineRef engine(const std::string& base, std::optional<std::string> token = std::nullopt) {
    return make_engine(base, dir.path(), [&](EngineConfig& c) { c.auth_token = std::move(token); });
  }
};

TEST_F(Net, GetsTheBodyWithUserAgentAndTokenOnlyWhenConfigured) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    testserver::Options o;
    o.tls = tls;
    Server s(o);
    s.set_default("/launcher/channels/test.json", Answer::ok("{\"seq\":1}"));
    for (const auto& token : {std::optional<std::string>(), std::optional<std::string>("s3cret")}) {
      auto e = engine(s.url("/launcher"), token);
      auto body = morvane::http_get_bytes(*e, "channels/test.json");
      ASSERT_TRUE(body) << body.error().display();
      EXPECT_EQ(*body, "{\"seq\":1}");
    }
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 2u);
    for (const auto& r : reqs) {
      EXPECT_EQ(r.method, "GET");
      EXPECT_EQ(r.target, "/launcher/channels/test.json");
      EXPECT_EQ(r.user_agent(), "MorvaneLauncher/0.1.0");
      EXPECT_EQ(r.header("Accept-Encoding"), std::nullopt);
    }
    EXPECT_EQ(reqs[0].authorization(), std::nullopt);
    EXPECT_EQ(reqs[1].authorization(), "Bearer s3cret");
  }
}

TEST_F(Net, ServerCertificateMustBeTrusted) {
  morvane::net_testing::clear_hooks();  // the system's store, which does not know the test CA
  Server s([] {
    testserver::Options o;
    o.tls = true;
    return o;
  }());
  s.set_default("/x", Answer::ok("secret"));
  auto r = morvane::http_get_bytes(*engine(s.url("/")), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_NET");
  EXPECT_EQ(s.request_count(), 0u);
}

TEST_F(Net, StatusOutside2xxIsHttpErrorWithoutReadingTheBody) {
  Server s;
  Answer endless = Answer::with_status(404);
  endless.mode = BodyMode::Endless;  // would never finish if it were read
  s.set_default("/missing", endless);
  s.set_default("/busy", Answer::with_status(503, "try later"));
  s.set_default("/odd", Answer::with_status(599));
  s.set_default("/auth", Answer::with_status(401));
  auto e = engine(s.url("/"));
  struct Case {
    const char* ref;
    const char* status;
  } cases[] = {{"missing", "404 Not Found"},
               {"busy", "503 Service Unavailable"},
               {"odd", "599 <unknown status code>"},
               {"auth", "401 Unauthorized"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto r = morvane::http_get_bytes(*e, c.ref);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CmdError("E_HTTP", s.url("/") + c.ref + ": HTTP " + c.status));
  }
}

TEST_F(Net, BodyIsBounded) {
  Server s;
  s.set_default("/exact", Answer::ok(std::string(100, 'a')));
  Answer open = Answer::ok(std::string(101, 'b'));
  open.mode = BodyMode::CloseDelimited;  // no length announced: the bound acts on the stream
  s.set_default("/open", open);
  Answer endless;
  endless.mode = BodyMode::Endless;
  s.set_default("/endless", endless);
  s.set_default("/announced", Answer::ok(std::string(101, 'c')));
  auto e = engine(s.url("/"));

  auto ok = morvane::http_get_bytes(*e, "exact", 100);
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->size(), 100u);
  for (const char* ref : {"open", "endless", "announced"}) {
    SCOPED_TRACE(ref);
    auto r = morvane::http_get_bytes(*e, ref, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "E_HTTP");
  }
  // A body longer than the default bound, announced or streamed.
  Answer big;
  big.mode = BodyMode::Endless;
  s.set_default("/big", big);
  auto r = morvane::http_get_bytes(*e, "big");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_HTTP");
}

TEST_F(Net, BrokenBodiesAndRefusedConnectionsAreNetErrors) {
  Server s;
  Answer cut = Answer::ok("0123456789");
  cut.mode = BodyMode::CutShort;
  cut.cut_after = 3;
  s.set_default("/cut", cut);
  Answer more = Answer::ok("abc");
  more.mode = BodyMode::Overlong;
  more.extra = 100;
  s.set_default("/more", more);
  auto e = engine(s.url("/"));

  auto r = morvane::http_get_bytes(*e, "cut");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_NET");
  // Bytes past the announced length are not part of the body.
  auto m = morvane::http_get_bytes(*e, "more");
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(*m, "abc");

  std::string closed_base;
  {
    Server gone;
    closed_base = gone.url("/");
  }
  auto c = morvane::http_get_bytes(*engine(closed_base), "x");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code, "E_NET");
}

TEST_F(Net, CredentialsOfAUrlStayOutOfErrors) {
  std::string closed;
  {
    Server gone;
    closed = gone.url("/");
  }
  auto e = engine(closed);
  auto r = morvane::http_get_bytes(
      *e, "http://user:hunter2@127.0.0.1:" + closed.substr(closed.rfind(':') + 1) + "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_NET");
  EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos) << r.error().message;
}

// ---- redirects ----

// /r0 -> /r1 -> ... -> /r<n> answering "end".
void script_chain(Server& s, int redirects) {
  for (int i = 0; i < redirects; ++i) {
    s.set_default("/r" + std::to_string(i), Answer::redirect("/r" + std::to_string(i + 1)));
  }
  s.set_default("/r" + std::to_string(redirects), Answer::ok("end"));
}

TEST_F(Net, FiveRedirectsAreFollowedTheSixthFails) {
  {
    Server s;
    script_chain(s, 5);
    auto r = morvane::http_get_bytes(*engine(s.url("/")), "r0");
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, "end");
    EXPECT_EQ(s.request_count(), 6u);
  }
  {
    Server s;
    script_chain(s, 6);
    auto r = morvane::http_get_bytes(*engine(s.url("/")), "r0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "E_NET");
    EXPECT_NE(r.error().message.find("слишком много редиректов"), std::string::npos);
    EXPECT_EQ(s.request_count(), 6u);  // the sixth redirect is never requested
  }
}

TEST_F(Net, RedirectsResolveRelativeLocationsAndKeepHeaders) {
  Server s;
  s.set_default("/a/b/start", Answer::redirect("../next?x=1", 307));
  s.set_default("/a/next", Answer::redirect("/final", 301));
  s.set_default("/final", Answer::ok("done"));
  auto r = morvane::http_get_bytes(*engine(s.url("/"), "tok"), "a/b/start");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "done");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].target, "/a/next?x=1");
  EXPECT_EQ(s.connection_count(), 1u);  // the hops share one kept-alive connection
  for (const auto& q : reqs) {
    EXPECT_EQ(q.authorization(), "Bearer tok");
    EXPECT_EQ(q.user_agent(), "MorvaneLauncher/0.1.0");
  }
}

TEST_F(Net, RedirectToAnotherHostStopsAtTheRedirect) {
  Server s;
  Server other;  // same host, another port: still the same host
  s.set_default("/to-name", Answer::redirect(s.url("/x", "localhost")));
  s.set_default("/to-port", Answer::redirect(other.url("/y")));
  other.set_default("/y", Answer::ok("other port"));
  auto e = engine(s.url("/"));

  auto r = morvane::http_get_bytes(*e, "to-name");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CmdError("E_HTTP", s.url("/to-name") + ": HTTP 302 Found"));
  EXPECT_EQ(s.requests("/x").size(), 0u);

  auto p = morvane::http_get_bytes(*e, "to-port");
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(*p, "other port");
}

TEST_F(Net, PostBecomesGetAfterSeeOther) {
  Server s;
  s.set_default("/login", Answer::redirect("/me", 303));
  s.set_default("/me", Answer::ok("me"));
  auto base = morvane::check_base_url(s.url("/")).value();
  auto client = morvane::build_client(base).value();
  morvane::HttpRequest req;
  req.method = "POST";
  req.url = morvane::parse_url(s.url("/login")).value();
  req.body = "{}";
  req.header("Content-Type", "application/json");
  struct Collect : morvane::BodySink {
    std::string body;
    bool on_data(std::string_view p) override {
      body.append(p);
      return true;
    }
  } sink;
  auto head = client.send(req, sink);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(sink.body, "me");
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[1].header("Content-Type"), std::nullopt);
}

TEST_F(Net, PlainHttpIsRefusedOffLoopback) {
  // "content.test" is not a loopback name, so its client is https only; the hook sends
  // its connections to 127.0.0.1.
  use_timeouts(2000ms, 2000ms, {"content.test"});
  Server tls([] {
    testserver::Options o;
    o.tls = true;
    return o;
  }());
  Server plain;
  plain.set_default("/x", Answer::ok("plain"));
  tls.set_default("/ok", Answer::ok("fine"));
  tls.set_default("/down", Answer::redirect(plain.url("/x", "content.test")));
  auto e = engine(tls.url("/", "content.test"));

  auto ok = morvane::http_get_bytes(*e, "ok");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(*ok, "fine");

  auto down = morvane::http_get_bytes(*e, "down");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().code, "E_NET");

  auto joined = morvane::http_get_bytes(*e, plain.url("/x", "content.test"));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().code, "E_NET");
  EXPECT_EQ(plain.request_count(), 0u);
}

// "{host}" in `text` replaced by `host`.
std::string with_host(std::string text, std::string_view host) {
  if (auto at = text.find("{host}"); at != std::string::npos) text.replace(at, 6, host);
  return text;
}

TEST_F(Net, RedirectToAnotherSchemeIsJudgedByItsHost) {
  struct Row {
    const char* what;
    const char* location;  // "{host}": the base's host
    const char* code;      // "E_NET": followed and refused; "E_HTTP": the 302 handed back
    const char* shown;     // the end of the E_NET message
  };
  const Row rows[] = {
      {.what = "same host, ftp",
       .location = "ftp://{host}/x",
       .code = "E_NET",
       .shown = "ftp://{host}/x"},
      {.what = "same host, a scheme of its own",
       .location = "foo://{host}/x",
       .code = "E_NET",
       .shown = "foo://{host}/x"},
      {.what = "same host, another port",
       .location = "ws://{host}:1/x",
       .code = "E_NET",
       .shown = "ws://{host}:1/x"},
      {.what = "same host, with credentials",
       .location = "ftp://user:hunter2@{host}/x",
       .code = "E_NET",
       .shown = "ftp://{host}/x"},
      {.what = "another host", .location = "ftp://other.test/x", .code = "E_HTTP", .shown = ""},
      {.what = "no host", .location = "mailto:x@{host}", .code = "E_HTTP", .shown = ""},
      {.what = "an empty host", .location = "file:///x", .code = "E_HTTP", .shown = ""},
      {.what = "a port that does not parse",
       .location = "ftp://{host}:x/",
       .code = "E_HTTP",
       .shown = ""},
      {.what = "a host that does not parse",
       .location = "ftp://user:hunter2@a b/",
       .code = "E_HTTP",
       .shown = ""},
  };
  // A loopback base allows plain http; "content.test" over TLS is https only.
  use_timeouts(2000ms, 2000ms, {"content.test"});
  for (const char* host : {"127.0.0.1", "content.test"}) {
    SCOPED_TRACE(host);
    testserver::Options o;
    o.tls = std::string_view(host) == "content.test";
    Server s(o);
    auto e = engine(s.url("/", host));
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      const std::string location = with_host(row.location, host);
      s.set_default("/go", Answer::redirect(location));
      auto r = morvane::http_get_bytes(*e, "go");
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, row.code) << r.error().message;
      if (r.error().code == "E_HTTP") {
        EXPECT_EQ(r.error().message, s.url("/go", host) + ": HTTP 302 Found");
      }
      EXPECT_TRUE(r.error().message.ends_with(with_host(row.shown, host))) << r.error().message;
      EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos) << r.error().message;
    }
    EXPECT_EQ(s.request_count(), std::size(rows));  // nothing but the redirects was asked
  }
}

TEST_F(Net, HttpsToHttpOnTheSameLoopbackHostIsFollowed) {
  Server tls([] {
    testserver::Options o;
    o.tls = true;
    return o;
  }());
  Server plain;
  tls.set_default("/down", Answer::redirect(plain.url("/x")));
  plain.set_default("/x", Answer::ok("plain"));
  auto r = morvane::http_get_bytes(*engine(tls.url("/")), "down");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "plain");
}

// ---- time-outs ----

TEST_F(Net, SilentTlsHandshakeHitsTheConnectTimeout) {
  use_timeouts(500ms, 60000ms);  // only the connect time-out can end it
  testserver::Options o;
  o.tls = true;
  o.stall_handshake = true;
  Server s(o);
  auto r = morvane::http_get_bytes(*engine(s.url("/")), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_TIMEOUT") << r.error().message;
  EXPECT_EQ(s.connection_count(), 1u);
}

TEST_F(Net, SilentServerHitsTheReadTimeout) {
  use_timeouts(60000ms, 1000ms);
  Server s;
  s.set_default("/quiet", Answer::stalled());
  Answer pause = Answer::ok("late");
  pause.delay = 60000ms;
  s.set_default("/late", pause);
  Answer stop = Answer::ok("0123456789");
  stop.trickle_interval = 60000ms;  // the head arrives, the body does not
  s.set_default("/midway", stop);
  s.set_default("/ok", Answer::ok("fine"));
  auto e = engine(s.url("/"));
  // A connection kept from an earlier request is watched the same way.
  ASSERT_TRUE(morvane::http_get_bytes(*e, "ok"));
  for (const char* ref : {"quiet", "late", "midway"}) {
    SCOPED_TRACE(ref);
    auto r = morvane::http_get_bytes(*e, ref);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "E_TIMEOUT") << r.error().message;
  }
}

TEST_F(Net, TrickleKeepsTheReadTimeoutFromFiring) {
  use_timeouts(2000ms, 1500ms);
  Server s;
  Answer slow = Answer::ok("abcdef");  // one byte each half second: three seconds in all
  slow.trickle_interval = 500ms;
  s.set_default("/slow", slow);
  auto r = morvane::http_get_bytes(*engine(s.url("/")), "slow");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, "abcdef");
}

}  // namespace
