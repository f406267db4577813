// The application state: the shared engine context, the game check, the update
// address and the lock rules.

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "launcher_fixture.h"
#include "morvane-engine/codes.h"

namespace morvane::launcher {
namespace {

using testing_support::LauncherWorld;

// Only the folder is set. Every other field keeps its default, so the built-in base URL applies
// unless a test sets its own.
Settings folder_settings(std::string dir = "/srv/game") {
  Settings s;
  s.install_dir = std::move(dir);
  return s;
}

// A failed engine() must leave the cache empty. That is why a folder set afterwards works at once,
// with no reset_engine() in between.
TEST(AppStateEngine, NoFolderFailsAndCachesNothing) {
  LauncherWorld world;
  auto state = world.state();
  auto e = state->engine();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), CmdError(code::no_dir, "папка игры не выбрана"));
  EXPECT_FALSE(state->engine_cache.get());
  // An empty folder text is a folder.
  state->settings.set(folder_settings(""));
  EXPECT_TRUE(state->engine().ok());
}

// The context is a snapshot of the settings at its first use. Later changes to the settings reach
// neither the cached context nor anyone who already holds it.
TEST(AppStateEngine, SharedUntilResetThenRebuiltFromTheSettingsInForce) {
  LauncherWorld world;
  Settings s = folder_settings("/srv/a");
  s.speed_limit_kbps = 100;
  auto state = world.state(s);
  EngineRef first = state->engine().value();
  EXPECT_EQ(state->engine().value(), first);
  // The setting is scaled by 1024 on its way into the engine: 100 * 1024 = 102400. A setting of 0
  // stays 0, as the second context shows.
  EXPECT_EQ(first->config.speed_limit, 102400u);
  EXPECT_EQ(first->config.base_url, DEFAULT_BASE_URL);
  EXPECT_EQ(first->config.channel, "test");
  EXPECT_EQ(first->config.install_dir, "/srv/a");
  EXPECT_FALSE(first->config.auth_token);

  s.install_dir = "/srv/b";
  s.speed_limit_kbps = 0;
  s.base_url = "https://127.0.0.1:9/x/";
  state->settings.set(s);
  EXPECT_EQ(state->engine().value(), first);  // still cached
  // Storing new settings does not drop the cached context, so code that changes the folder, the
  // limit or the base URL has to call this before the change takes effect.
  state->reset_engine();
  EngineRef second = state->engine().value();
  EXPECT_NE(second, first);
  // The rebuilt context gets its own progress object, so whoever watches the old one sees nothing
  // of the new context's work.
  EXPECT_NE(second->progress, first->progress);
  EXPECT_EQ(second->config.install_dir, "/srv/b");
  EXPECT_EQ(second->config.speed_limit, 0u);
  EXPECT_EQ(second->config.base_url, "https://127.0.0.1:9/x/");
  // The holder of the old context keeps it whole.
  EXPECT_EQ(first->config.install_dir, "/srv/a");
}

TEST(AppStateEngine, AnUnusableBaseUrlFailsEveryTimeAndCachesNothing) {
  LauncherWorld world;
  Settings s = folder_settings();
  s.base_url = "http://example.org/launcher/";
  auto state = world.state(s);
  // The second pass shows that the refusal leaves no half-built context behind: the plain http
  // address is judged afresh and gives the same error code.
  for (int i = 0; i < 2; ++i) {
    auto e = state->engine();
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().code, code::url);
    EXPECT_FALSE(state->engine_cache.get());
  }
}

TEST(AppStateEngine, TwoFirstUsesAtOnceShareOneContext) {
  LauncherWorld world;
  auto ops = world.ops();
  // Both callers build before either stores: the second store must not win.
  std::barrier both_built(2);
  int builds = 0;
  std::mutex mu;
  // The hook builds a real engine and then holds its caller at the barrier until the other one has
  // built too. This works only while engine() builds without holding the cache's lock; otherwise
  // the second caller could never arrive and the test would hang.
  ops.build_engine = [&](EngineConfig c) {
    auto e = Engine::create(std::move(c));
    {
      std::lock_guard lock(mu);
      ++builds;
    }
    // The wait stands outside the block that holds mu. Waiting with mu held would keep the other
    // thread from counting its build and reaching the barrier.
    both_built.arrive_and_wait();
    return e;
  };
  AppState state(folder_settings(), ops);
  EngineRef a, b;
  std::thread t1([&] { a = state.engine().value(); });
  std::thread t2([&] { b = state.engine().value(); });
  t1.join();
  t2.join();
  // Two builds prove that the race really took place. Both callers must still end up with the one
  // context that is in the cache.
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(state.engine_cache.get(), a);
}

TEST(AppStateGame, RecordedIdThenTheFoldersProcesses) {
  LauncherWorld world;
  auto state = world.state();
  EXPECT_FALSE(state->game_running());
  EXPECT_EQ(world.game_process_lookups, 0);  // no folder: no process list taken

  // A recorded id is enough for a yes: the lookup count stays at 0, so the process list is not
  // consulted.
  state->running_pid.set(4242);  // even when that process has ended
  EXPECT_TRUE(state->game_running());
  EXPECT_EQ(world.game_process_lookups, 0);

  state->running_pid.set(std::nullopt);
  state->settings.set(folder_settings());
  EXPECT_FALSE(state->game_running());
  world.game_pids = {17};  // started by hand from the folder
  EXPECT_TRUE(state->game_running());
  // Each of the two calls made with a folder and no recorded id took a fresh process list; the
  // answer is not cached.
  EXPECT_EQ(world.game_process_lookups, 2);
}

TEST(AppStateUpdate, TheBaseUrlTextFollowedByTheFeedName) {
  LauncherWorld world;
  auto state = world.state();
  EXPECT_EQ(state->update_manifest_url(), std::string(DEFAULT_BASE_URL) + "app/latest.json");
  // The two texts are joined as they are, and no slash is added. A base without its final slash
  // therefore gives "launcherapp", and an empty base gives a bare relative path.
  const std::pair<const char*, const char*> rows[] = {
      {"https://h/launcher/", "https://h/launcher/app/latest.json"},
      {"https://h/launcher", "https://h/launcherapp/latest.json"},
      {"", "app/latest.json"},
  };
  for (const auto& [base, url] : rows) {
    Settings s;
    s.base_url = base;
    state->settings.set(s);
    EXPECT_EQ(state->update_manifest_url(), url);
  }
}

TEST(AppStateDefaults, BuiltInBaseUrlIsHttpsUnderLauncher) {
  std::string_view url = DEFAULT_BASE_URL;
  EXPECT_EQ(url.substr(0, 8), "https://");
  // The final slash matters because the update address is made by plain joining. The 10 is the
  // length of "/launcher/".
  EXPECT_EQ(url.substr(url.size() - 10), "/launcher/");
}

using AppStateLocksDeathTest = ::testing::Test;

TEST(AppStateLocksDeathTest, TwoLocksAtOnceEndTheProgram) {
  // In this style the child process runs the test again from its start up to the dying statement,
  // instead of carrying on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LauncherWorld world;
  auto state = world.state();
  // The callback runs while the settings lock is held, so reading running_pid asks for a second
  // lock on the same thread. That they are different locks does not help.
  EXPECT_DEATH(state->settings.with([&](Settings&) { (void)state->running_pid.get(); }),
               "a second application state lock");
}

TEST(AppStateLocksDeathTest, ALockLeftByAFailureIsPoisoned) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LauncherWorld world;
  auto state = world.state();
  // The exception leaves with() while the lock is held. It still reaches the caller, but the value
  // may be half changed, so the lock is marked and the next use ends the program.
  EXPECT_THROW(state->channel.with([](auto&) { throw std::runtime_error("fatal"); }),
               std::runtime_error);
  EXPECT_DEATH((void)state->channel.get(), "a poisoned application state lock");
  // The other locks are still fine.
  EXPECT_FALSE(state->running_pid.get());
}

}  // namespace
}  // namespace morvane::launcher
