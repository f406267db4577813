// The shell boundary's own pieces: one answer per call, the thread runtime,
// and the dispatcher's way of running inline and asynchronous commands.

#include <gtest/gtest.h>

#include <thread>

#include "launcher_fixture.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/opener.h"
#include "morvane-launcher/thread_runtime.h"

namespace morvane::launcher {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeApp;
using testing_support::LauncherWorld;

TEST(Responder, AnswersOnceWhoeverAnswersFirst) {
  std::vector<Reply> got;
  Responder r([&](Reply reply) { got.push_back(std::move(reply)); });
  // Copies share one answered state: a rejection through the copy also closes the original.
  Responder copy = r;
  EXPECT_FALSE(r.answered());
  EXPECT_TRUE(copy.reject(CmdError("E_BUSY", "занято")));
  EXPECT_FALSE(r.resolve("null"));
  EXPECT_FALSE(r.reject_text("late"));
  EXPECT_TRUE(r.answered());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Reply::Kind::Error);
  EXPECT_EQ(got[0].json, R"({"code":"E_BUSY","message":"занято"})");
}

TEST(ThreadRuntime, AStopRequestEndsASleepingTaskAndJoinWaitsForIt) {
  ThreadRuntime rt;
  std::atomic<int> ticks{0};
  std::atomic<bool> stopped_early{false};
  // sleep_for returns false once a stop is requested, which is the loop's sole way out.
  TaskHandle h = rt.spawn([&](std::stop_token stop) {
    while (sleep_for(stop, 10ms)) ++ticks;
    stopped_early = true;
  });
  while (ticks.load() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(h.finished());
  h.request_stop();
  h.join();
  EXPECT_TRUE(h.finished());
  EXPECT_TRUE(stopped_early);

  // A blocking task, waited for from another task; block_in_place runs here.
  std::atomic<int> result{0};
  TaskHandle outer = rt.spawn([&](std::stop_token) {
    TaskHandle inner = rt.spawn_blocking([&](std::stop_token) { result = 41; });
    // The join orders the two writes: 41 is stored before ++result makes it 42. Without it the
    // increment could come first and be overwritten by 41.
    inner.join();
    rt.block_in_place([&] { ++result; });
  });
  outer.join();
  EXPECT_EQ(result, 42);
  rt.wait_idle();
}

TEST(ThreadRuntime, GoingAwayStopsAndWaitsForWhatStillRuns) {
  std::atomic<bool> ended{false};
  {
    ThreadRuntime rt;
    // The handle is dropped, so only the runtime's destructor can stop the loop. The flag is
    // declared outside the scope because the task still writes it while the runtime goes away.
    rt.spawn([&](std::stop_token stop) {
      while (sleep_for(stop, 5ms)) {
      }
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

TEST(Dispatch, AsyncCommandsRunOnTheRuntimeInlineOnesOnTheCaller) {
  LauncherWorld world;
  // Whatever a command sends goes to a closed loopback port; no folder is chosen.
  Settings s;
  s.base_url = "https://127.0.0.1:1/";
  FakeApp app(world.state(s));
  const std::string folder = (world.dir / "picked").string();
  const auto caller = std::this_thread::get_id();
  // Walks the command table itself, so a new command is covered without a new test.
  for (const auto& row : command_table()) {
    SCOPED_TRACE(std::string(row.name));
    // Arguments of the right types for every row.
    std::string args = "{";
    // Builds a JSON object such as {"kind":"x"}; a row without arguments gives {}. A path argument
    // points into the temporary directory, so a command that writes there stays inside it.
    for (const auto& a : row.args) {
      if (args.size() > 1) args += ",";
      args += "\"" + std::string(a.key) + "\":";
      if (a.type == ArgType::Bool)
        args += "false";
      else if (a.type == ArgType::Settings)
        args += "{}";
      else
        args += a.key == "path" ? "\"" + folder + "\"" : std::string("\"x\"");
    }
    args += "}";
    std::thread::id ran_on;
    CommandCall call{std::string(row.name), args,
                     Responder([&](Reply) { ran_on = std::this_thread::get_id(); })};
    ASSERT_TRUE(invoke_handler(app, call));
    if (row.mode == RunMode::Inline) {
      // There is no wait before this check: an inline command has to answer before invoke_handler
      // returns.
      EXPECT_TRUE(call.responder.answered());
      EXPECT_EQ(ran_on, caller);
    } else {
      // The answer comes from another thread, so ran_on may be read only after the runtime is
      // idle.
      app.thread_runtime().wait_idle();
      EXPECT_TRUE(call.responder.answered());
      EXPECT_NE(ran_on, caller);
    }
  }
}

}  // namespace
}  // namespace morvane::launcher

namespace morvane::launcher {
namespace {

TEST(Opener, StartsAProgramWithAnArgumentListNeverAShell) {
  EXPECT_EQ(file_manager_program(), "xdg-open");
  testing_support::TempDir dir;
  // The argument reaches the program as one word, quotes and semicolons included.
  const std::string target = (dir / "made by touch; $(x) 'q'").string();
  ASSERT_TRUE(start_detached("touch", {target}));
  // start_detached does not wait for the program to finish, so the file is polled for, at most
  // 2000 times 5 ms, about 10 seconds. A shell would have split the name at the semicolon, and
  // this exact file would not appear.
  for (int i = 0; i < 2000 && !std::filesystem::exists(target); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(std::filesystem::exists(target));
  // A program that cannot be found is reported by the call itself.
  EXPECT_FALSE(start_detached("morvane-no-such-program", {"x"}));
}

}  // namespace
}  // namespace morvane::launcher
