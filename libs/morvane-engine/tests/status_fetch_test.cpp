// Fetching a game server's status document from the loopback server.

#include "morvane-engine/status_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "log_capture.h"
#include "loopback_engine.h"
#include "morvane-engine/net_testing.h"
#include "morvane-testserver/test_server.h"
#include "temp_dir.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testserver::Answer;
using testserver::BodyMode;

// Leaves out both time keys, which is why the expected value below has no value in those two
// places.
constexpr const char* kDoc =
    R"({"schema":1,"server_id":"eu","version":"1.2.0","online":true,"udp_listening":true})";
const Status kStatus{1, "eu", "1.2.0", true, std::nullopt, true, std::nullopt};

class StatusFetchTest : public testing_support::LoopbackEngine {
 protected:
  // The base teardown runs first, so anything logged while it works is caught by the check as
  // well. The check covers the failing fetches too, which must stay as quiet as the good ones.
  void TearDown() override {
    LoopbackEngine::TearDown();
    EXPECT_TRUE(log_.records().empty()) << "a status fetch logs nothing";
  }

  EngineRef engine(std::optional<std::string> token = std::nullopt) {
    return make_engine(server_, [&](EngineConfig& c) { c.auth_token = std::move(token); });
  }

  // Resolves the path through the engine and fetches it. HTTP errors, unreadable bodies and
  // timeouts all come back as an empty optional, so tests can tell a status from none but not the
  // reason.
  std::optional<Status> fetch(const Engine& e, const std::string& path,
                              std::chrono::milliseconds limit = kStatusFetchLimit) {
    auto url = e.url(server_.url(path));
    EXPECT_TRUE(url.ok());
    return fetch_server_status(e, *url, limit);
  }

  // Declared before the server, so the capture is in place before the server starts and is removed
  // after it is gone.
  testing_support::LogCapture log_;
  testserver::Server server_;
};

TEST_F(StatusFetchTest, AnswersAndBodies) {
  struct Case {
    const char* path;
    Answer answer;
    std::optional<Status> want;
  };
  // The 404 and 503 answers carry a valid document, so nothing but the status code can cause their
  // rejection. The redirect leads to the first entry's path, whose document must then be read as
  // usual.
  const Case cases[] = {
      {"/object", Answer::ok(kDoc), kStatus},
      {"/array", Answer::ok(R"([1,"eu","1.2.0",true,null,true,null])"), kStatus},
      {"/redirected", Answer::redirect("/object"), kStatus},
      {"/not-found", Answer::with_status(404, kDoc), std::nullopt},
      {"/server-error", Answer::with_status(503, kDoc), std::nullopt},
      {"/trailing", Answer::ok(std::string(kDoc) + " x"), std::nullopt},
      {"/no-server-id", Answer::ok(R"({"schema":1,"online":true})"), std::nullopt},
      {"/empty", Answer::ok(""), std::nullopt},
      {"/not-json", Answer::ok("<html>ok</html>"), std::nullopt},
  };
  // All answers are registered before the first fetch, so the redirect's target exists by the time
  // it is followed.
  for (const Case& c : cases) server_.set_default(c.path, c.answer);
  auto e = engine();
  ASSERT_TRUE(e);
  for (const Case& c : cases) EXPECT_EQ(fetch(*e, c.path), c.want) << c.path;
}

TEST_F(StatusFetchTest, SendsTheEnginesToken) {
  server_.set_default("/s", Answer::ok(kDoc));
  auto e = engine("t0k");
  ASSERT_TRUE(e);
  EXPECT_EQ(fetch(*e, "/s"), kStatus);
  auto requests = server_.requests("/s");
  // Stops the test before the index below if no request arrived, and also shows that one fetch
  // makes one request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].authorization(), "Bearer t0k");
}

TEST_F(StatusFetchTest, TransferFailuresAndTheTimeLimit) {
  // Keeps sending a little data every 20 ms. A limit on idle time alone would never fire, so this
  // case needs a limit on the whole transfer.
  Answer endless;
  endless.mode = BodyMode::Endless;
  endless.trickle_interval = 20ms;
  server_.set_default("/stalled", Answer::stalled());
  server_.set_default("/endless", endless);
  auto e = engine();
  ASSERT_TRUE(e);
  // Neither ever completes, so only the limit can end them.
  EXPECT_EQ(fetch(*e, "/stalled", 300ms), std::nullopt);
  EXPECT_EQ(fetch(*e, "/endless", 300ms), std::nullopt);

  std::string closed_url;
  {
    // The server lives for this block alone. Its address outlasts it, which leaves a URL where
    // nothing is expected to answer.
    testserver::Server gone;
    closed_url = gone.url("/status.json");
  }
  auto url = e->url(closed_url);
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(fetch_server_status(*e, *url), std::nullopt);
}

TEST_F(StatusFetchTest, ProfileDecidesWhetherAndWhereToAsk) {
  server_.set_default("/launcher/status/eu.json", Answer::ok(kDoc));
  server_.set_default("/elsewhere/us.json", Answer::ok(kDoc));
  // The eu entry has a relative address, which resolves against the engine's base and so reaches
  // /launcher/status/eu.json. The us entry is absolute and is used as it stands.
  quillet::Channel channel;
  channel.servers = {
      {"eu", "Europe", "eu:1", "status/eu.json"},
      {"us", "America", "us:1", server_.url("/elsewhere/us.json")},
      {"quiet", "No status", "q:1", std::nullopt},
      {"broken", "Bad URL", "b:1", "http://[::1"},
  };
  auto e = engine();
  ASSERT_TRUE(e);
  auto profile = [](std::optional<std::string> server) {
    return quillet::LaunchProfile{"p", "P", std::move(server), {}};
  };

  EXPECT_EQ(fetch_profile_status(*e, channel, profile(std::nullopt)), std::nullopt);
  EXPECT_EQ(fetch_profile_status(*e, channel, profile("quiet")), std::nullopt);
  EXPECT_EQ(fetch_profile_status(*e, channel, profile("missing")), std::nullopt);
  EXPECT_EQ(fetch_profile_status(*e, channel, profile("broken")), std::nullopt);
  // The four profiles above name no server, a server without a status address, a server the
  // channel lacks, and one whose address does not parse. Each must give up before any traffic,
  // which an empty result alone would not prove.
  EXPECT_EQ(server_.request_count(), 0u);

  EXPECT_EQ(fetch_profile_status(*e, channel, profile("eu")), kStatus);
  EXPECT_EQ(fetch_profile_status(*e, channel, profile("us")), kStatus);
  EXPECT_EQ(server_.requests("/launcher/status/eu.json").size(), 1u);
  EXPECT_EQ(server_.requests("/elsewhere/us.json").size(), 1u);
  // The total matches the two requests counted by path, so no further request went to another
  // path.
  EXPECT_EQ(server_.request_count(), 2u);
}

}  // namespace
}  // namespace morvane
