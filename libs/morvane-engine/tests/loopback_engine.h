#pragma once
// Engine contexts on scripted loopback servers: the client hooks that lead to them, and
// a fixture that sets those hooks and builds contexts trusting one test signing key,
// with their install folder in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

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

// The client hooks of a loopback test: the test authority trusted, time-outs a test can
// wait for, and host names whose connections go to 127.0.0.1.
struct LoopbackNet {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds read{2000};
  std::vector<std::string> loopback_names;

  // For clients built from now on.
  void apply() const {
    morvane::net_testing::Hooks h;
    h.ca_pem = testserver::ca_pem();
    h.timeouts = morvane::ClientTimeouts{connect, read};
    h.loopback_names = loopback_names;
    morvane::net_testing::set_hooks(std::move(h));
  }
};

struct NoEdit {
  void operator()(morvane::EngineConfig&) const {}
};

// `Base` is ::testing::Test, or ::testing::TestWithParam<...> for a table of rows.
template <class Base = ::testing::Test>
class LoopbackEngineOn : public Base {
 protected:
  void SetUp() override { net.apply(); }
  void TearDown() override { morvane::net_testing::clear_hooks(); }

  // An engine context on `base_url` installing into `install_dir`, trusting
  // `trusted_key`; `edit` may change the config before the engine is built.
  template <class Edit = NoEdit>
  morvane::EngineRef make_engine(const std::string& base_url,
                                 const std::filesystem::path& install_dir, Edit edit = {}) {
    auto config = morvane::EngineConfig::create(base_url, "test", install_dir.string());
    auto keys = quillet::parse_keys(trusted_key);
    EXPECT_TRUE(keys);
    if (keys) config.keys = std::move(keys).value();
    edit(config);
    auto e = morvane::Engine::create(std::move(config));
    EXPECT_TRUE(e) << e.error().display();
    return e ? *e : nullptr;
  }
  // On the server's "/launcher/", installing into `dir`.
  template <class Edit = NoEdit>
  morvane::EngineRef make_engine(testserver::Server& server, Edit edit = {}) {
    return make_engine(server.url("/launcher/"), dir.path(), edit);
  }

  // Set before SetUp; apply() again after a change.
  LoopbackNet net;
  // A key line of the key list format.
  std::string trusted_key = signer().key_line();
  TempDir dir;
};

class LoopbackEngine : public LoopbackEngineOn<> {};

}  // namespace testing_support
