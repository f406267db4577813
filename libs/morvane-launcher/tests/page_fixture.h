#pragma once
// The page's commands against the loopback content service: releases made by the release
// builder and served by the scripted server, the account service's "me" on the same
// server, a fake shell, and the launcher's data folder and stored sign-in kept in a
// temporary folder.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "fake_shell.h"
#include "install_support.h"
#include "launcher_fixture.h"
#include "morvane-engine/engine.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/protect.h"
#include "morvane-launcher/stored_account.h"
#include "morvane-testserver/test_server.h"
#include "quillet-core/keys.h"
#include "temp_dir.h"

namespace testing_support {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kMePath = "/svc/accounts/v1/launcher/me";
// The status document of the server "eu" of game_options().
inline constexpr std::string_view kStatusPath = "/launcher/status/eu.json";
// How long a command may take whose status request the 5 s limit cuts off: room for a slow
// machine, yet short of the client's 30 s read time-out that a longer limit would wait for.
inline constexpr std::chrono::seconds kPastTheStatusLimit{15};

class PageTest : public ::testing::Test {
 public:
  void SetUp() override { ::setenv(morvane::launcher::kKeyDirVariable, (tmp / "keys").c_str(), 1); }
  void TearDown() override {
    app.reset();
    ::unsetenv(morvane::launcher::kKeyDirVariable);
  }

  // Builds the version into the store and serves the whole store under /launcher/.
  morvane::release::ReleaseInfo publish(const std::string& version, std::uint64_t seq,
                                        const Tree& tree,
                                        morvane::release::ReleaseOptions opts = {}) {
    opts.seq = seq;
    auto r = build_release(tmp.path(), store, version, tree, opts);
    key_line = r.key_line;
    serve_store();
    return r;
  }
  // Chunks answer after `chunk_delay`, so that an install lasts a while.
  void serve_store(std::chrono::milliseconds chunk_delay = {}) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(store)) {
      if (!e.is_regular_file()) continue;
      testserver::Answer a = testserver::Answer::ok(slurp(e.path()));
      a.range = testserver::RangeMode::Honour;
      if (e.path().parent_path().parent_path().filename() == "chunks") a.delay = chunk_delay;
      server.set_default("/launcher/" + std::filesystem::relative(e.path(), store).generic_string(),
                         a);
    }
  }

  // Settings for the game folder and the loopback service.
  morvane::launcher::Settings settings() const {
    morvane::launcher::Settings s;
    s.install_dir = game.string();
    s.base_url = server.url("/launcher/");
    return s;
  }

  // The state and the shell; engine contexts trust the release builder's key.
  void start(morvane::launcher::Settings s) { start(std::move(s), world.ops()); }
  void start(morvane::launcher::Settings s, morvane::launcher::AppStateOps ops) {
    ops.build_engine = [this](morvane::EngineConfig c) {
      if (!key_line.empty()) c.keys = *quillet::parse_keys(key_line);
      return morvane::Engine::create(std::move(c));
    };
    state = std::make_shared<morvane::launcher::AppState>(std::move(s), std::move(ops));
    app = std::make_unique<FakeApp>(state);
  }

  // The game server's status document never comes: only the status limit ends the wait,
  // long before the client's own read time-out would.
  void stall_status() {
    server.set_default(std::string(kStatusPath), testserver::Answer::stalled());
  }

  // A stored sign-in, and the service's answer to "me" for it.
  void sign_in(const std::string& token, bool can_play = true, const std::string& reason = "") {
    morvane::launcher::StoredAccount a{token, "p@example.test", "Игрок"};
    ASSERT_TRUE(a.save(account_file()).ok());
    server.set_default(std::string(kMePath), me_answer(can_play, reason));
  }
  // The service's answer to "me" for the player of sign_in.
  static testserver::Answer me_answer(bool can_play = true, const std::string& reason = "") {
    Json me = {{"player_id", 7},      {"email", "p@example.test"}, {"display_name", "Игрок"},
               {"role", "player"},    {"can_play", can_play},      {"reason", reason},
               {"window_open", true}, {"window_until", ""}};
    return testserver::Answer::ok(me.dump());
  }
  std::filesystem::path account_file() const { return world.data_dir() / "account.json"; }
  bool signed_in() const {
    return morvane::launcher::StoredAccount::load(account_file()).has_value();
  }

  // A command as the page calls it; the answer's JSON (a CmdError's object on failure).
  Json call(const std::string& name, const Json& args = Json::object()) {
    auto r = app->call(name, args.dump());
    EXPECT_TRUE(r.has_value()) << name << " gave no answer";
    if (!r) return nullptr;
    EXPECT_NE(r->kind, FakeApp::Reply::Kind::Rejected) << r->text;
    return Json::parse(r->json);
  }
  static Json error(const std::string& code, const std::string& message) {
    return {{"code", code}, {"message", message}};
  }

  std::size_t requests(std::string_view path) const {
    return server.requests(std::string("/launcher/") + std::string(path)).size();
  }

  TempDir tmp;
  std::filesystem::path store = tmp / "store";
  std::filesystem::path game = tmp / "game";
  testserver::Server server;
  LauncherWorld world;
  std::string key_line;
  std::shared_ptr<morvane::launcher::AppState> state;
  std::unique_ptr<FakeApp> app;
};

// A small game with a launch profile that needs no server and one that does.
inline Tree small_game() {
  return {
      {"VARGA_FIELD/Binaries/varga_field", "stand-in for the game"},
      {"VARGA_FIELD/Content/data.pak", random_bytes(30000, 1)},
      {"VARGA_FIELD/Content/notes.txt", text_bytes(9000, 2)},
  };
}

inline morvane::release::ReleaseOptions game_options() {
  morvane::release::ReleaseOptions o;
  o.exe = "VARGA_FIELD/Binaries/varga_field";
  o.notes = "Новое в версии";
  o.servers = {{"eu", "Европа", "10.0.0.5:7777", "status/eu.json"}};
  o.launch_profiles = {{"vps", "Сервер", "eu", {"-connect={server.address}", "-t={auth.token}"}},
                       {"solo", "Одиночная", std::nullopt, {"-t={auth.token}", "{auth.token}"}}};
  return o;
}

}  // namespace testing_support
