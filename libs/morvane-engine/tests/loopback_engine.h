#pragma once
// An engine context on a scripted loopback server, trusting one test signing key, with
// its install folder in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "morvane-engine/engine.h"
#include "morvane-engine/net_testing.h"
#include "morvane-testserver/test_server.h"
#include "quillet-core/keys.h"
#include "temp_dir.h"
#include "test_signer.h"

namespace testing_support {

inline const TestSigner& signer() {
  static const TestSigner s("k1", 7);
  return s;
}

class LoopbackEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    morvane::net_testing::Hooks h;
    h.ca_pem = testserver::ca_pem();
    h.timeouts = morvane::ClientTimeouts{std::chrono::milliseconds(2000),
                                         std::chrono::milliseconds(read_timeout_ms)};
    morvane::net_testing::set_hooks(h);
  }
  void TearDown() override { morvane::net_testing::clear_hooks(); }

  // `edit` may change the config before the engine is built.
  template <class Edit>
  morvane::EngineRef make_engine(testserver::Server& server, Edit edit) {
    auto config =
        morvane::EngineConfig::create(server.url("/launcher/"), "test", dir.path().string());
    auto keys = quillet::parse_keys(signer().key_line());
    EXPECT_TRUE(keys);
    config.keys = std::move(keys).value();
    edit(config);
    auto e = morvane::Engine::create(std::move(config));
    EXPECT_TRUE(e) << e.error().display();
    return e ? *e : nullptr;
  }
  morvane::EngineRef make_engine(testserver::Server& server) {
    return make_engine(server, [](morvane::EngineConfig&) {});
  }

  int read_timeout_ms = 2000;
  TempDir dir;
};

}  // namespace testing_support
