// Building the engine context: its checks, its defaults and URL joining.

#include "morvane-engine/engine.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using morvane::CmdError;
using morvane::Engine;
using morvane::EngineConfig;

// With only a base URL, channel and folder given, the rest takes its defaults: the single built-in
// key, no token, and the two numbers checked last.
TEST(EngineConfig, DefaultsAndTheBuiltInKeyList) {
  auto c = EngineConfig::create("https://cdn.example.com/launcher", "test", "/games/x");
  EXPECT_EQ(c.base_url, "https://cdn.example.com/launcher");
  EXPECT_EQ(c.channel, "test");
  EXPECT_EQ(c.install_dir, "/games/x");
  ASSERT_EQ(c.keys.size(), 1u);
  EXPECT_EQ(c.keys[0].key_id, "k1");
  EXPECT_EQ(c.auth_token, std::nullopt);
  EXPECT_EQ(c.download_concurrency, 4u);
  EXPECT_EQ(c.speed_limit, 0u);
}

// quillet::parse_keys returns its error, so a broken list shows up as a failed test with the
// error's text. morvane::parse_builtin_keys would end the process on the same input, as the death
// test below shows.
TEST(EngineConfig, BuiltInKeyListParses) {
  auto keys = quillet::parse_keys(morvane::builtin_key_list());
  ASSERT_TRUE(keys) << keys.error().debug();
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].key_id, "k1");
}

// EXPECT_DEATH runs the call in a child process and matches its stderr against a regular
// expression, which is why the parenthesis after Key is escaped.
TEST(EngineConfigDeathTest, BrokenKeyListEndsTheProgramWithTheErrorsDebugForm) {
  EXPECT_DEATH(morvane::parse_builtin_keys("# comment\nk1:not base64\n"),
               "keys/manifest_pubkeys.txt повреждён: Key\\(\"");
}

TEST(EngineCreate, ChecksBaseUrlThenChannelName) {
  testing_support::TempDir dir;
  auto make = [&](const char* base, const char* channel) {
    return Engine::create(EngineConfig::create(base, channel, dir.path().string()));
  };

  auto ok = make("https://cdn.example.com/launcher?v=1", "test");
  ASSERT_TRUE(ok) << ok.error().display();
  const Engine& e = **ok;
  // The slash goes after the path and before the query. Without it, joining "channels/test.json"
  // would replace the "launcher" segment instead of going beneath it.
  EXPECT_EQ(e.base.href(), "https://cdn.example.com/launcher/?v=1");
  EXPECT_EQ(e.config.channel, "test");
  EXPECT_EQ(e.client.base_host(), "cdn.example.com");
  EXPECT_TRUE(e.client.https_only());
  EXPECT_TRUE(e.root.is_absolute());
  auto snap = e.progress->snapshot();
  EXPECT_EQ(snap.done, 0u);
  EXPECT_EQ(snap.total, 0u);
  EXPECT_FALSE(e.progress->cancel_requested());

  auto local = make("http://localhost:8080", "beta-2");
  ASSERT_TRUE(local) << local.error().display();
  // Plain http is accepted for localhost, and the client then drops its https-only rule. The same
  // scheme with example.com is refused just below.
  EXPECT_FALSE((*local)->client.https_only());

  auto bad_url = make("http://example.com/", "../../x");  // the URL is checked first
  ASSERT_FALSE(bad_url);
  EXPECT_EQ(bad_url.error(), CmdError("E_URL", "разрешён только https: http://example.com/"));

  // "-x" and ".hidden" fail because of their first character alone: a dash and a dot are accepted
  // further in, as in "release-1.4".
  for (const char* channel :
       {"", "../x", "a/b", "a\\b", "x?y", "x#y", "a b", ".hidden", "-x", "test%2F", "тест"}) {
    SCOPED_TRACE(channel);
    auto r = make("https://cdn.example.com/", channel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "E_CHANNEL");
  }
}

TEST(ChannelName, SafeNames) {
  for (const char* name : {"test", "Beta_2", "release-1.4", "0"}) {
    EXPECT_TRUE(morvane::is_safe_channel_name(name)) << name;
  }
  // The longest accepted name is 64 characters.
  EXPECT_TRUE(morvane::is_safe_channel_name(std::string(64, 'a')));
  EXPECT_FALSE(morvane::is_safe_channel_name(std::string(65, 'a')));
}

// References resolve as in a browser: a relative one lands under /launcher/, a leading slash
// restarts at the host's root, and a full URL replaces the base. The base's ?v=1 is not carried
// over.
TEST(EngineUrl, JoinsOntoTheBase) {
  testing_support::TempDir dir;
  auto e = Engine::create(
      EngineConfig::create("https://cdn.example.com/launcher?v=1", "test", dir.path().string()));
  ASSERT_TRUE(e);
  struct Case {
    const char* ref;
    const char* out;
  } cases[] = {
      {"channels/test.json", "https://cdn.example.com/launcher/channels/test.json"},
      {"/status/eu.json", "https://cdn.example.com/status/eu.json"},
      {"https://mirror.example.net/m/1.json", "https://mirror.example.net/m/1.json"},
      {"http://mirror.example.net/m", "http://mirror.example.net/m"},  // refused when sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    auto u = (*e)->url(c.ref);
    ASSERT_TRUE(u) << u.error().display();
    EXPECT_EQ(u->href(), c.out);
  }
  // The unclosed IPv6 bracket makes the reference unparsable, so url() has to return an error
  // instead of a joined address.
  auto bad = (*e)->url("https://[broken/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "E_URL");
  EXPECT_FALSE(bad.error().message.empty());
}

}  // namespace
