// start_task, the task runner and its events against the loopback content service.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "log_capture.h"
#include "morvane-engine/fsutil.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/task.h"
#include "page_fixture.h"

namespace {

using namespace std::chrono_literals;
using morvane::launcher::App;
using testing_support::FakeApp;
using testing_support::Json;
using testing_support::LogCapture;
using testing_support::PageTest;
using testing_support::slurp;
using testserver::Answer;

class TaskTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    release = publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
  }
  // Starts an operation and waits for its "task-done".
  Json run(const std::string& kind, std::size_t index = 0) {
    EXPECT_EQ(call("start_task", {{"kind", kind}}), nullptr);
    // A null reply only means that the operation began; its outcome comes with the event. index
    // counts the task-done events from 0, so a second run in one test has to pass 1 or it would
    // get the first run's result.
    auto done = app->wait_event("task-done", index);
    EXPECT_TRUE(done) << kind;
    return done ? Json::parse(*done) : Json();
  }
  // ok and failed give the two payload shapes: error is null on success, and summary is empty on
  // failure.
  static Json ok(const std::string& kind, const std::string& summary) {
    return {{"kind", kind}, {"ok", true}, {"error", nullptr}, {"summary", summary}};
  }
  static Json failed(const std::string& kind, const std::string& code, const std::string& message) {
    return {{"kind", kind}, {"ok", false}, {"error", error(code, message)}, {"summary", ""}};
  }

  morvane::release::ReleaseInfo release;
};

TEST_F(TaskTest, InstallVerifyAndRepairEndOnceEachWithTheirSummaries) {
  start(settings());
  LogCapture log;
  const std::string mib =
      fmt::format("{:.1f}", static_cast<double>(release.stored_bytes) / 1048576.0);
  EXPECT_EQ(run("install"), ok("install", "3 файлов, " + mib + " МБ"));
  EXPECT_FALSE(state->busy.load());
  EXPECT_EQ(run("install", 1), ok("install", "0 файлов, 0.0 МБ"));
  EXPECT_EQ(run("verify", 2), ok("verify", "проверено 3, повреждено 0"));

  // Verifying reports the damage without mending it, which is why the repair after it still finds
  // one file.
  tmp.write("game/VARGA_FIELD/Content/notes.txt", "damaged");
  EXPECT_EQ(run("verify", 3), ok("verify", "проверено 3, повреждено 1"));
  EXPECT_EQ(run("repair", 4), ok("repair", "повреждено 1, исправлено 1"));
  EXPECT_EQ(run("repair", 5), ok("repair", "повреждено 0, исправлено 0"));
  EXPECT_EQ(testing_support::read_tree(game), testing_support::small_game());

  app->thread_runtime().wait_idle();
  EXPECT_EQ(app->event_count("task-done"), 6u);
  // The figure 3 picks out the first install, since the second one's summary has 0 files.
  EXPECT_EQ(log.count(morvane::log::Level::Info, "install: 3 файлов, "), 1u);
  EXPECT_EQ(log.count(morvane::log::Level::Info, "repair: повреждено 1, исправлено 1"), 1u);
}

TEST_F(TaskTest, KindIsCheckedOnlyAfterBothFetches) {
  start(settings());
  // The first and third are near misses: the kind is compared exactly, including case and trailing
  // space.
  const char* kinds[] = {"Install", "", "verify ", "uninstall"};
  std::size_t i = 0;
  for (const char* kind : kinds) {
    const std::size_t manifests = requests(release.manifest_file);
    EXPECT_EQ(run(kind, i++), failed(kind, "E_ARG", "неизвестная операция")) << kind;
    EXPECT_GT(requests(release.manifest_file) + requests("channels/test.json"), manifests);
  }
  EXPECT_FALSE(testing_support::read_tree(game).size());
  // With the network down and nothing cached, the channel's error comes first.
  server.set_default("/launcher/channels/test.json", Answer::with_status(404));
  std::filesystem::remove(morvane::cached_channel_path(morvane::long_path(game.string()), "test"));
  // The kind is wrong here too, yet the error is E_HTTP and not E_ARG, which shows that the
  // channel is fetched before the kind is looked at.
  const Json done = run("bogus", i);
  EXPECT_EQ(done["error"]["code"], "E_HTTP");
  EXPECT_EQ(done["kind"], "bogus");
}

TEST_F(TaskTest, RacingStartsRunOneOperation) {
  // The channel takes a while, so every call arrives while the first one runs.
  Answer slow = Answer::ok(slurp(store / "channels/test.json"));
  slow.delay = 1000ms;
  server.push("/launcher/channels/test.json", slow);
  start(settings());
  constexpr int kCalls = 8;
  std::vector<std::future<FakeApp::Reply>> replies;
  // An unknown kind is enough: the operation holds the busy flag through the slow fetch and then
  // ends with E_ARG without installing anything.
  for (int i = 0; i < kCalls; ++i)
    replies.push_back(app->call_async("start_task", R"({"kind":"bogus"})"));
  int started = 0;
  for (auto& f : replies) {
    const FakeApp::Reply r = f.get();
    if (r.kind == FakeApp::Reply::Kind::Value && r.json == "null") {
      ++started;
    } else {
      EXPECT_EQ(Json::parse(r.json), error("E_BUSY", "операция уже идёт"));
    }
  }
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(app->wait_event("task-done"));
  app->thread_runtime().wait_idle();
  EXPECT_EQ(app->event_count("task-done"), 1u);
  // One request in all, so the refused calls never got as far as fetching the channel.
  EXPECT_EQ(server.requests("/launcher/channels/test.json").size(), 1u);
}

TEST_F(TaskTest, RefusalsAndTheBusyFlag) {
  morvane::launcher::Settings s = settings();
  s.install_dir.reset();
  start(s);
  // No folder: the engine context's error, and the flag is free again.
  EXPECT_EQ(call("start_task", {{"kind", "install"}}), error("E_NO_DIR", "папка игры не выбрана"));
  EXPECT_FALSE(state->busy.load());
  state->settings.set(settings());
  // Getting as far as the kind check proves that the refused start gave the flag back.
  EXPECT_EQ(run("bogus")["error"]["code"], "E_ARG");

  // A running game is named first, even while an operation runs, and the flag is left alone.
  world.game_pids = {4242};
  // Set by hand to stand for an operation in progress. A refusal must leave it set, because it
  // belongs to that operation and not to the refused call.
  state->busy.store(true);
  EXPECT_EQ(call("start_task", {{"kind", "install"}}),
            error("E_GAME_RUNNING", "игра запущена: закройте её"));
  EXPECT_TRUE(state->busy.load());
  world.game_pids.clear();
  EXPECT_EQ(call("start_task", {{"kind", "install"}}), error("E_BUSY", "операция уже идёт"));
  EXPECT_TRUE(state->busy.load());
}

TEST_F(TaskTest, PauseCancelsAndTheNextStartResumes) {
  // The store's answers are slowed by 150 ms so that the pause lands while files are still coming
  // in.
  serve_store(150ms);
  start(settings());
  ASSERT_EQ(call("start_task", {{"kind", "install"}}), nullptr);
  // A reading in the download stage: the install has begun, so the pause is not forgotten.
  for (std::size_t i = 0;; ++i) {
    // Steps through the readings in order of arrival until one names the download stage; a wait
    // that gives nothing ends the test, so the loop cannot run on.
    auto p = app->wait_event("progress", i);
    ASSERT_TRUE(p);
    if (Json::parse(*p)["stage"] == "downloading") break;
  }
  EXPECT_EQ(call("pause"), nullptr);
  auto done = app->wait_event("task-done");
  ASSERT_TRUE(done);
  EXPECT_EQ(Json::parse(*done), failed("install", "E_CANCELLED", "остановлено пользователем"));
  EXPECT_FALSE(state->busy.load());

  serve_store();
  const Json resumed = run("install", 1);
  EXPECT_EQ(resumed["ok"], true) << resumed;
  EXPECT_TRUE(resumed["summary"].get<std::string>().starts_with("3 файлов, "));
  EXPECT_EQ(testing_support::read_tree(game), testing_support::small_game());
}

// Readings go out only after a pause of 250 ms, the first 250 ms after the start and each
// next one 250 ms after the one before, so an operation that ends sooner sends none. Only
// lower bounds on the time are checked: a slow machine cannot break them.
TEST_F(TaskTest, ProgressComesAfterEachPauseOf250ms) {
  constexpr auto kPause = 250ms;
  struct Row {
    const char* name;
    std::chrono::milliseconds channel_delay;
    std::size_t at_least;  // readings an operation of that length must have sent
  };
  const Row rows[] = {
      {.name = "ends at once", .channel_delay = 0ms, .at_least = 0},
      {.name = "ends after 100 ms", .channel_delay = 100ms, .at_least = 0},
      {.name = "lasts 700 ms", .channel_delay = 700ms, .at_least = 1},
  };
  start(settings());
  std::size_t index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Answer channel = Answer::ok(slurp(store / "channels/test.json"));
    channel.delay = row.channel_delay;
    server.push("/launcher/channels/test.json", channel);
    const std::size_t seen = app->events().size();
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(call("start_task", {{"kind", "bogus"}}), nullptr);
    ASSERT_TRUE(app->wait_event("task-done", index++));

    std::vector<std::chrono::steady_clock::time_point> readings;
    std::chrono::steady_clock::time_point done{};
    const auto events = app->events();
    for (std::size_t i = seen; i < events.size(); ++i) {
      if (events[i].name == "progress") readings.push_back(events[i].at);
      if (events[i].name == "task-done") done = events[i].at;
    }
    EXPECT_GE(readings.size(), row.at_least);
    auto previous = began;
    for (const auto& at : readings) {
      EXPECT_GE(at - previous, kPause);
      previous = at;
    }
    if (done - began < kPause) EXPECT_TRUE(readings.empty());
  }
}

// Passes every call to the fake shell, but holds the first "progress" emission until
// "task-done" has been emitted or a while has passed: a late reading would then arrive
// after "task-done".
class HoldingApp final : public App {
 public:
  explicit HoldingApp(FakeApp& inner) : inner_(inner) {}

  morvane::launcher::AppState& state() override { return inner_.state(); }
  morvane::launcher::Runtime& runtime() override { return inner_.runtime(); }
  std::string package_version() const override { return inner_.package_version(); }
  std::shared_ptr<morvane::launcher::UpdateService> update_service() override {
    return inner_.update_service();
  }
  morvane::launcher::ShellStatus window(std::string_view l,
                                        morvane::launcher::WindowOp op) override {
    return inner_.window(l, op);
  }
  void pick_folder(std::function<void(std::optional<std::string>)> done) override {
    inner_.pick_folder(std::move(done));
  }
  void message_dialog(morvane::launcher::MessageDialog d, std::function<void(bool)> done) override {
    inner_.message_dialog(std::move(d), std::move(done));
  }
  morvane::launcher::ShellStatus emit(std::string_view event, std::string payload) override {
    if (event == "progress") {
      std::unique_lock lock(mu_);
      if (!held_) {
        held_ = true;
        // The wait gives up mu_, so the task-done branch can take it. When the runner ends the
        // emitter before it sends task-done, nothing wakes this wait and it runs out after 3
        // seconds; without that limit the two would wait for each other.
        cv_.wait_for(lock, 3s, [&] { return task_done_; });
      }
    } else if (event == "task-done") {
      // Read before the event is passed on: the flag must be free by the time a listener could
      // start the next operation.
      busy_at_done = state().busy.load();
      std::lock_guard lock(mu_);
      task_done_ = true;
      cv_.notify_all();
    }
    return inner_.emit(event, std::move(payload));
  }

  // Starts true, so the check at the end passes only if task-done was seen with the flag clear.
  std::atomic<bool> busy_at_done{true};

 private:
  FakeApp& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  bool task_done_ = false;
};

TEST_F(TaskTest, NoProgressAfterTaskDone) {
  // The operation outlasts the first reading and ends while that reading is held.
  Answer slow = Answer::ok(slurp(store / "channels/test.json"));
  // Long enough for a first reading to go out while the channel is still being fetched, and short
  // enough to end inside the 3 second hold.
  slow.delay = 600ms;
  server.push("/launcher/channels/test.json", slow);
  start(settings());
  HoldingApp holding(*app);
  // Called directly and not through the fake app's call, so that the events pass through the
  // wrapper.
  ASSERT_EQ(morvane::launcher::cmd::start_task(holding, "bogus").value(), "null");
  ASSERT_TRUE(app->wait_event("task-done", 0, 20s));
  app->thread_runtime().wait_idle();

  const auto events = app->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "task-done");
  EXPECT_EQ(app->event_count("task-done"), 1u);
  EXPECT_GE(app->event_count("progress"), 1u);
  EXPECT_FALSE(holding.busy_at_done.load());
  // While the channel was fetched no engine stage had begun.
  const Json first = Json::parse(events.front().payload);
  EXPECT_EQ(first["stage"], "idle");
  EXPECT_EQ(first["speed_bps"], 0.0);
}

TEST_F(TaskTest, AnExceptionStillEndsTheTask) {
  start(settings());
  LogCapture log;
  // run_task is called without start_task, which would have taken the flag; setting it here lets
  // the test see that run_task frees it.
  state->busy.store(true);
  auto emitter =
      morvane::launcher::start_progress_emitter(*app, std::make_shared<morvane::Progress>());
  // The exception becomes an E_IO error whose message ends with its what() text, and from there it
  // goes the way of an ordinary failure: emitter ended, flag freed, event sent, warning logged.
  morvane::launcher::run_task(*app, "install", emitter, []() -> morvane::CmdResult<std::string> {
    throw std::runtime_error("boom");
  });
  EXPECT_FALSE(state->busy.load());
  EXPECT_TRUE(emitter.finished());
  auto done = app->wait_event("task-done", 0, 1s);
  ASSERT_TRUE(done);
  EXPECT_EQ(Json::parse(*done), failed("install", "E_IO", "операция прервана: boom"));
  EXPECT_EQ(log.count(morvane::log::Level::Warn, "install: [E_IO] операция прервана: boom"), 1u);
}

TEST_F(TaskTest, FailedProgressEmissionsAreLoggedAndTheOperationGoesOn) {
  serve_store(100ms);
  start(settings());
  LogCapture log;
  // Emissions now fail, so the outcome is read from the log and the flag instead of the event.
  app->fail_emits("window gone");
  ASSERT_EQ(call("start_task", {{"kind", "install"}}), nullptr);
  app->thread_runtime().wait_idle();
  EXPECT_GE(log.count(morvane::log::Level::Warn, "emit progress: window gone"), 1u);
  EXPECT_EQ(log.count(morvane::log::Level::Info, "install: 3 файлов"), 1u);
  EXPECT_FALSE(state->busy.load());
}

}  // namespace
