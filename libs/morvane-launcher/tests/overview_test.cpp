// overview against the loopback content service.

#include <gtest/gtest.h>

#include "log_capture.h"
#include "morvane-engine/fsutil.h"
#include "page_fixture.h"

namespace {

using testing_support::Json;
using testing_support::LogCapture;
using testing_support::PageTest;
using testserver::Answer;

// Both helpers go through the app that start() creates, so a test calls start() first. A command
// that fails with a CmdError still gives JSON here, an object with a code and a message.
class OverviewTest : public PageTest {
 protected:
  Json overview() { return call("overview"); }
  // The install through the page's own command, waited for to its end.
  void install() {
    // The command's own answer is null and says nothing of the outcome, which comes in the
    // task-done event. A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_EQ(call("start_task", {{"kind", "install"}}), nullptr);
    auto done = app->wait_event("task-done");
    ASSERT_TRUE(done);
    ASSERT_EQ(Json::parse(*done)["ok"], true) << *done;
  }
};

// A release is published all the same, so the null channel members and the zero request count come
// from the missing folder and not from an empty server.
TEST_F(OverviewTest, NoFolderAsksOnlyTheAccountService) {
  publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  morvane::launcher::Settings s = settings();
  s.install_dir.reset();
  start(s);
  const Json o = overview();
  // Without a stored sign-in no account request goes out either.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(o["launcher_version"], "0.3.2");
  EXPECT_EQ(o["settings"], Json::parse(morvane::launcher::settings_compact(s)));
  EXPECT_FALSE(o["default_dir"].get<std::string>().empty());
  for (const char* k : {"channel_version", "channel_seq", "error", "installed_version", "phase",
                        "play", "status", "account", "account_error"})
    EXPECT_TRUE(o[k].is_null()) << k;
  EXPECT_EQ(o["notes"], "");
  EXPECT_EQ(o["offline"], false);
  EXPECT_EQ(o["profiles"], Json::array());
  EXPECT_EQ(o["launcher_too_old"], false);
  EXPECT_EQ(o["install_size"], 0);
  EXPECT_EQ(o["busy"], false);
  EXPECT_EQ(o["game_running"], false);
  EXPECT_EQ(o["vcredist"], true);  // no Windows runtime is needed here
  EXPECT_FALSE(state->channel.get().has_value());
  // Member order is the page's contract.
  std::vector<std::string> keys;
  // Works because Json is nlohmann::ordered_json, which keeps members in the order of the text;
  // the plain json type would sort them by key.
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"launcher_version",
                                            "settings",
                                            "default_dir",
                                            "channel_version",
                                            "channel_seq",
                                            "notes",
                                            "offline",
                                            "profiles",
                                            "error",
                                            "installed_version",
                                            "phase",
                                            "play",
                                            "status",
                                            "steam_running",
                                            "vcredist",
                                            "busy",
                                            "game_running",
                                            "launcher_too_old",
                                            "install_size",
                                            "account",
                                            "account_error"}));
}

// The sign-in is checked whether or not a game folder is chosen.
TEST_F(OverviewTest, NoFolderStillChecksTheSignIn) {
  publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  morvane::launcher::Settings s = settings();
  s.install_dir.reset();
  start(s);
  sign_in("tok");
  const Json o = overview();
  EXPECT_EQ(o["account"]["display_name"], "Игрок");
  EXPECT_EQ(o["account"]["can_play"], true);
  EXPECT_TRUE(o["account_error"].is_null());
  EXPECT_EQ(server.requests(testing_support::kMePath).size(), 1u);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(o["channel_version"].is_null());
}

// The answer's game check is the one the launch status is computed with: a game that runs
// shows as running on the main button, and the processes are looked up only once.
TEST_F(OverviewTest, ARunningGameMakesPlayRunning) {
  publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  start(settings());
  world.game_pids = {4242};
  const Json o = overview();
  EXPECT_EQ(o["game_running"], true);
  EXPECT_EQ(o["play"], Json::parse(R"({"kind":"running"})"));
  std::lock_guard lock(world.mu);
  EXPECT_EQ(world.game_process_lookups, 1);
}

// The profile named in the settings decides the status and the main button when the
// channel has it; otherwise the channel's first profile does.
TEST_F(OverviewTest, TheEffectiveProfileDecidesStatusAndPlay) {
  struct Row {
    const char* profile;
    Json play;
    std::size_t status_requests;
  };
  const Json server_down = Json::parse(R"({"kind":"server_down"})");
  const Row rows[] = {
      {.profile = "solo",
       .play = Json::parse(R"({"kind":"play","warn_status_unknown":false})"),
       .status_requests = 0},
      {.profile = "vps", .play = server_down, .status_requests = 1},
      // Not in the channel (the letter case differs): the first profile, "vps".
      {.profile = "Solo", .play = server_down, .status_requests = 1},
      {.profile = "", .play = server_down, .status_requests = 1},
  };
  publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  server.set_default(
      std::string(testing_support::kStatusPath),
      Answer::ok(R"({"schema":1,"server_id":"eu","version":"1.0.0","online":false})"));
  start(settings());
  install();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.profile);
    state->settings.with([&](morvane::launcher::Settings& s) { s.profile = row.profile; });
    const std::size_t before = requests("status/eu.json");
    const Json o = overview();
    EXPECT_EQ(o["play"], row.play);
    EXPECT_EQ(requests("status/eu.json") - before, row.status_requests);
    if (row.status_requests == 0)
      EXPECT_TRUE(o["status"].is_null());
    else
      EXPECT_EQ(o["status"]["online"], false);
    EXPECT_EQ(o["settings"]["profile"], row.profile);
    EXPECT_EQ(state->settings.get().profile, row.profile);
  }
}

// A status service that never answers holds the overview only for the status limit.
TEST_F(OverviewTest, ASilentStatusServiceIsNoStatusAfterTheLimit) {
  publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  stall_status();
  start(settings());
  const auto began = std::chrono::steady_clock::now();
  const Json o = overview();
  EXPECT_LT(std::chrono::steady_clock::now() - began, testing_support::kPastTheStatusLimit);
  EXPECT_EQ(requests("status/eu.json"), 1u);
  EXPECT_TRUE(o["status"].is_null());
  EXPECT_TRUE(o["error"].is_null());
  EXPECT_EQ(o["channel_version"], "1.0.0");
}

TEST_F(OverviewTest, FinishedInstallOffersPlayAndRecordsTheChannel) {
  const auto r =
      publish("1.0.0", 3, testing_support::small_game(), testing_support::game_options());
  server.set_default(std::string(testing_support::kStatusPath),
                     Answer::ok(R"({"schema":1,"server_id":"eu","version":"1.0.0","online":true,)"
                                R"("udp_listening":true,"generated_at":"t"})"));
  sign_in("secret-token");
  start(settings());
  install();

  const Json o = overview();
  EXPECT_EQ(o["channel_version"], "1.0.0");
  EXPECT_EQ(o["channel_seq"], 3);
  EXPECT_EQ(o["notes"], "Новое в версии");
  EXPECT_EQ(o["offline"], false);
  EXPECT_EQ(o["profiles"],
            Json::parse(R"([{"id":"vps","title":"Сервер","needs_server":true},)"
                        R"({"id":"solo","title":"Одиночная","needs_server":false}])"));
  EXPECT_TRUE(o["error"].is_null());
  EXPECT_EQ(o["installed_version"], "1.0.0");
  EXPECT_EQ(o["phase"], "ready");
  EXPECT_EQ(o["play"], Json::parse(R"({"kind":"play","warn_status_unknown":false})"));
  EXPECT_EQ(o["status"], Json::parse(R"({"schema":1,"server_id":"eu","version":"1.0.0",)"
                                     R"("online":true,"container_started_at":null,)"
                                     R"("udp_listening":true,"generated_at":"t"})"));
  EXPECT_EQ(o["install_size"], r.manifest.total_size);
  EXPECT_EQ(o["launcher_too_old"], false);
  EXPECT_EQ(o["account"]["display_name"], "Игрок");
  EXPECT_FALSE(o["account"].contains("token"));
  EXPECT_TRUE(o["account_error"].is_null());
  // The bearer token went to the account service and nowhere into the answer.
  EXPECT_EQ(server.requests(testing_support::kMePath).back().authorization(),
            "Bearer secret-token");
  EXPECT_EQ(o.dump().find("secret-token"), std::string::npos);

  auto seen = state->channel.get();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->channel.version, "1.0.0");
  EXPECT_FALSE(seen->offline);
}

// The copy kept by the first overview answers once the server gives 503. The fallback shows in
// offline; error stays null.
TEST_F(OverviewTest, OfflineUsesTheCachedChannel) {
  auto opts = testing_support::game_options();
  // 9.0.0 is above the launcher's 0.3.2, so the cached channel must still give launcher_too_old.
  // The flag does not take the install offer away.
  opts.min_launcher = "9.0.0";
  publish("1.0.0", 1, testing_support::small_game(), opts);
  start(settings());
  ASSERT_EQ(overview()["offline"], false);  // caches the channel file
  server.set_default("/launcher/channels/test.json", Answer::with_status(503));

  const Json o = overview();
  EXPECT_EQ(o["offline"], true);
  EXPECT_TRUE(o["error"].is_null());
  EXPECT_EQ(o["channel_version"], "1.0.0");
  EXPECT_EQ(o["profiles"].size(), 2u);
  EXPECT_EQ(o["launcher_too_old"], true);
  // Nothing installed: the settings' profile "vps" decides, and an install is offered
  // whatever its server's status says.
  EXPECT_EQ(o["play"], Json::parse(R"({"kind":"install"})"));
  EXPECT_TRUE(state->channel.get()->offline);
}

// With neither a served nor a cached channel, what the game folder tells (installed_version,
// phase) is still reported, while play is null for want of a channel to compare with.
TEST_F(OverviewTest, NoChannelAtAllKeepsTheLocalState) {
  publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  start(settings());
  install();
  ASSERT_EQ(overview()["channel_seq"], 1);
  server.set_default("/launcher/channels/test.json", Answer::with_status(404));
  // Without this the copy cached by the calls above could stand in for the served file, as in the
  // test before.
  std::filesystem::remove(morvane::cached_channel_path(morvane::long_path(game.string()), "test"));
  const auto before = state->channel.get();
  LogCapture log;

  const Json o = overview();
  EXPECT_EQ(o["error"]["code"], "E_HTTP");
  EXPECT_EQ(o["installed_version"], "1.0.0");
  EXPECT_EQ(o["phase"], "ready");
  EXPECT_TRUE(o["play"].is_null());
  EXPECT_TRUE(o["channel_version"].is_null());
  EXPECT_EQ(o["profiles"], Json::array());
  EXPECT_EQ(log.count(morvane::log::Level::Warn, "канал: [E_HTTP] "), 1u);
  // A failed fetch leaves the last channel seen as it was.
  ASSERT_TRUE(before && state->channel.get());
  EXPECT_EQ(state->channel.get()->channel.seq, before->channel.seq);
}

// State text that does not parse gives a null version and phase, as if nothing had been installed,
// so install is the offer.
TEST_F(OverviewTest, BrokenStateFileCountsAsNoInstall) {
  auto opts = testing_support::game_options();
  opts.launch_profiles.erase(opts.launch_profiles.begin());  // only "solo": no server
  publish("1.0.0", 1, testing_support::small_game(), opts);
  tmp.write("game/.morvane/state.json", "{not json");
  start(settings());  // the settings name "vps", which the channel lacks

  const Json o = overview();
  EXPECT_TRUE(o["installed_version"].is_null());
  EXPECT_TRUE(o["phase"].is_null());
  EXPECT_EQ(o["play"], Json::parse(R"({"kind":"install"})"));
  EXPECT_TRUE(o["status"].is_null());
  // With no profile that names a server there is no status to fetch, although the release still
  // lists server "eu" and its status path.
  EXPECT_EQ(requests("status/eu.json"), 0u);
  EXPECT_EQ(o["settings"]["profile"], "vps");
}

TEST_F(OverviewTest, ManifestMissingLeavesSizeZero) {
  const auto r =
      publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  // Set after publish, which gives every file in the store a good answer and would overwrite this
  // one.
  server.set_default("/launcher/" + r.manifest_file, Answer::with_status(404));
  start(settings());
  const Json o = overview();
  // Losing the manifest costs the size figure: error stays null and the install is still offered.
  EXPECT_EQ(o["install_size"], 0);
  EXPECT_TRUE(o["error"].is_null());
  EXPECT_EQ(o["play"], Json::parse(R"({"kind":"install"})"));
}

// A failed channel, manifest or account request leaves the answer its usual shape. A refused base
// URL does not: the whole answer is then the error object.
TEST_F(OverviewTest, OnlyTheEngineContextFailsTheCommand) {
  morvane::launcher::Settings s = settings();
  s.base_url = "http://example.test/launcher/";
  start(s);
  EXPECT_EQ(overview(), error("E_URL", "разрешён только https: http://example.test/launcher/"));
}

TEST_F(OverviewTest, AccountFailuresGoIntoTheirMember) {
  publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  start(settings());
  sign_in("old-token");
  // Comes after sign_in, because sign_in itself sets a good answer for the same path.
  server.set_default(std::string(testing_support::kMePath), Answer::with_status(401));
  {
    LogCapture log;
    const Json o = overview();
    // A 401 means that the sign-in is over: the stored account is dropped and the page sees a
    // signed-out player, with no error.
    EXPECT_TRUE(o["account"].is_null());
    EXPECT_TRUE(o["account_error"].is_null());
    EXPECT_FALSE(signed_in());
    EXPECT_EQ(log.count(morvane::log::Level::Info, "аккаунт: вход устарел"), 1u);
  }
  // The 401 removed the stored sign-in, so a new one is needed; without it no account request
  // would go out and the 500 would never be met. Unlike the 401, the 500 keeps the sign-in.
  sign_in("token");
  server.set_default(std::string(testing_support::kMePath), Answer::with_status(500));
  LogCapture log;
  const Json o = overview();
  EXPECT_TRUE(o["account"].is_null());
  EXPECT_EQ(o["account_error"]["code"], "E_ACCOUNTS");
  EXPECT_EQ(log.count(morvane::log::Level::Warn, "аккаунт: [E_ACCOUNTS] "), 1u);
  // The rest of the answer is there all the same.
  EXPECT_EQ(o["channel_version"], "1.0.0");
  EXPECT_TRUE(signed_in());
}

}  // namespace
