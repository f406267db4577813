// launch and the game watcher, with the engine's stand-in game installed in the game folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "fake-accounts/fake_accounts.h"
#include "fake_clock.h"
#include "game_test_support.h"
#include "log_capture.h"
#include "morvane-engine/sys.h"
#include "page_fixture.h"

namespace {

using namespace std::chrono_literals;
using morvane::launcher::WindowOp;
using testing_support::FakeApp;
using testing_support::Json;
using testing_support::LogCapture;
using testing_support::PageTest;
using testing_support::slurp;
using testserver::Answer;

constexpr const char* kExe = "VARGA_FIELD/Binaries/varga_field";

std::string online_status(bool online) {
  return fmt::format(R"({{"schema":1,"server_id":"eu","version":"1.0.0","online":{},)"
                     R"("udp_listening":true}})",
                     online ? "true" : "false");
}

class LaunchTest : public PageTest {
 public:
  void SetUp() override {
    PageTest::SetUp();
    published = publish("1.0.0", 1, testing_support::small_game(), testing_support::game_options());
    server.set_default(std::string(testing_support::kStatusPath), Answer::ok(online_status(true)));
  }
  void TearDown() override {
    ::unsetenv("MORVANE_RECORD");
    PageTest::TearDown();
  }

  // Installs through start_task, then puts the stand-in game where the manifest's
  // executable is.
  void install(morvane::launcher::AppStateOps ops) {
    start(settings(), std::move(ops));
    ASSERT_EQ(call("start_task", {{"kind", "install"}}), nullptr);
    auto done = app->wait_event("task-done");
    ASSERT_TRUE(done && Json::parse(*done)["ok"] == true);
    testing_support::install_test_game(game / kExe);
  }
  void install() { install(world.ops()); }

  Json launch(const std::string& profile) { return call("launch", {{"profile", profile}}); }
  std::size_t me_requests() const { return server.requests(testing_support::kMePath).size(); }

  // Waits for the watcher to finish with the game.
  void wait_exit() {
    // The event is awaited first and the pid read straight after, so the watcher has to clear
    // running_pid before it sends game-exited.
    ASSERT_TRUE(app->wait_event("game-exited"));
    EXPECT_FALSE(state->running_pid.get().has_value());
  }

  // The version's manifest can be had neither from the cache nor from the service.
  void lose_manifest() {
    std::filesystem::remove_all(morvane::manifests_dir(morvane::long_path(game.string())));
    server.set_default("/launcher/" + published.manifest_file, Answer::with_status(404));
  }

  morvane::release::ReleaseInfo published;
};

// setup spoils a state that would otherwise launch, and the two request counts show how far the
// checks got before the refusal.
struct RefusalRow {
  const char* name;
  std::function<void(LaunchTest&)> setup;
  const char* profile;
  Json error;
  std::size_t me_requests;
  std::size_t status_requests;
};

class LaunchRefusalTest : public LaunchTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(LaunchRefusalTest, RefusesInOrderAndStartsNothing) {
  const RefusalRow& row = GetParam();
  install();
  sign_in("tok");
  row.setup(*this);
  LogCapture log;
  EXPECT_EQ(launch(row.profile), row.error);
  EXPECT_EQ(me_requests(), row.me_requests);
  EXPECT_EQ(requests("status/eu.json"), row.status_requests);
  EXPECT_FALSE(state->running_pid.get().has_value());
  // A refusal must not leave a launch marked as in flight: a second launch, a verify task and a
  // removal are refused during one.
  EXPECT_FALSE(state->launching.load());
  EXPECT_TRUE(app->window_calls().empty());
  EXPECT_FALSE(log.contains("tok"));
}

const RefusalRow kRefusals[] = {
    {"BusyBeforeGameRunning",
     [](LaunchTest& t) {
       // Both causes hold at once, and E_BUSY shows that the busy flag is looked at before the
       // game processes.
       t.state->busy.store(true);
       t.world.game_pids = {77};
     },
     "solo", PageTest::error("E_BUSY", "дождитесь окончания операции"), 0, 0},
    {"GameRunning", [](LaunchTest& t) { t.world.game_pids = {77}; }, "solo",
     PageTest::error("E_GAME_RUNNING", "игра уже запущена"), 0, 0},
    {"UnknownProfile", [](LaunchTest&) {}, "Solo", PageTest::error("E_PROFILE", "нет профиля Solo"),
     0, 0},
    {"ServerDownAsksNoAccount",
     [](LaunchTest& t) {
       t.server.set_default(std::string(testing_support::kStatusPath), Answer::ok(online_status(false)));
     },
     "vps", PageTest::error("E_NOT_READY", "запуск недоступен: ServerDown"), 0, 1},
    {"UpdateNamesTheVersion",
     [](LaunchTest& t) {
       t.publish("1.1.0", 2, testing_support::small_game(), testing_support::game_options());
     },
     "solo", PageTest::error("E_NOT_READY", "запуск недоступен: Update { to: \"1.1.0\" }"), 0, 0},
    {"NotInstalled",
     [](LaunchTest& t) {
       std::filesystem::remove(morvane::state_path(morvane::long_path(t.game.string())));
     },
     "solo", PageTest::error("E_NOT_READY", "запуск недоступен: Install"), 0, 0},
    {"NoSignIn", [](LaunchTest& t) { morvane::launcher::StoredAccount::remove(t.account_file()); },
     "solo", PageTest::error("E_AUTH", "войдите в аккаунт Morvane"), 0, 0},
    {"SignInExpired",
     [](LaunchTest& t) {
       t.server.set_default(std::string(testing_support::kMePath), Answer::with_status(401));
     },
     "solo", PageTest::error("E_AUTH", "войдите в аккаунт Morvane"), 1, 0},
    {"MayNotPlay", [](LaunchTest& t) { t.sign_in("tok", false, "доступ закрыт до 12:00"); }, "solo",
     PageTest::error("E_ACCESS", "доступ закрыт до 12:00"), 1, 0},
    // The state is read after the server was asked, and its fault is the answer: not
    // taken for a missing install.
    {"BrokenStateAfterTheStatus",
     [](LaunchTest& t) { t.tmp.write("game/.morvane/state.json", "{not json"); }, "vps",
     PageTest::error("E_JSON", "key must be a string at line 1 column 2"), 0, 1},
    // The sign-in is confirmed before the manifest is loaded.
    {"NoSignInBeforeTheManifest",
     [](LaunchTest& t) {
       morvane::launcher::StoredAccount::remove(t.account_file());
       t.lose_manifest();
     },
     "solo", PageTest::error("E_AUTH", "войдите в аккаунт Morvane"), 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, LaunchRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Each way the account check can fail, with the code and text the player sees: the
// account's own failures are not all "sign in".
struct AccountRow {
  const char* name;
  std::function<void(LaunchTest&)> setup;
  const char* code;
  std::string message;          // "{me}" stands for the URL of "me" on the test server
  bool message_begins = false;  // the message only begins so: the client's details follow
  std::size_t me_requests;
  bool signed_in_after;
};

class LaunchAccountTest : public LaunchTest, public ::testing::WithParamInterface<AccountRow> {};

TEST_P(LaunchAccountTest, RefusesWithTheAccountsFailure) {
  const AccountRow& row = GetParam();
  install();
  sign_in("tok");
  row.setup(*this);
  LogCapture log;
  const Json got = launch("solo");
  std::string message = row.message;
  if (auto at = message.find("{me}"); at != std::string::npos)
    message.replace(at, 4, server.url(testing_support::kMePath));
  EXPECT_EQ(got["code"], row.code) << got;
  if (row.message_begins)
    EXPECT_TRUE(got["message"].get<std::string>().starts_with(message)) << got;
  else
    EXPECT_EQ(got["message"], message);
  EXPECT_EQ(me_requests(), row.me_requests);
  EXPECT_EQ(signed_in(), row.signed_in_after);
  EXPECT_FALSE(state->running_pid.get().has_value());
  EXPECT_TRUE(app->window_calls().empty());
  EXPECT_FALSE(log.contains("tok"));
}

void answer_me(LaunchTest& t, Answer a) {
  t.server.set_default(std::string(testing_support::kMePath), std::move(a));
}

const AccountRow kAccountRows[] = {
    {.name = "NoSignIn",
     .setup = [](LaunchTest& t) { morvane::launcher::StoredAccount::remove(t.account_file()); },
     .code = "E_AUTH",
     .message = "войдите в аккаунт Morvane",
     .me_requests = 0,
     .signed_in_after = false},
    {.name = "SignInExpired",
     .setup = [](LaunchTest& t) { answer_me(t, Answer::with_status(401)); },
     .code = "E_AUTH",
     .message = "войдите в аккаунт Morvane",
     .me_requests = 1,
     .signed_in_after = false},
    // Nothing listens where the services are: the channel and the manifest come from the
    // folder's cache, the account service cannot be reached.
    {.name = "ServiceUnreachable",
     .setup =
         [](LaunchTest& t) {
           morvane::launcher::Settings s = t.settings();
           s.base_url = fake_accounts::closed_base_url();
           t.start(s);
         },
     .code = "E_NET",
     .message = "нет связи с сервером аккаунтов: Couldn't connect to server",
     .message_begins = true,
     .me_requests = 0,
     .signed_in_after = true},
    {.name = "RedirectsWithoutEnd",
     .setup =
         [](LaunchTest& t) {
           answer_me(t, Answer::redirect(std::string(testing_support::kMePath)));
         },
     .code = "E_NET",
     .message = "нет связи с сервером аккаунтов: redirect failed ({me}): слишком много редиректов",
     .me_requests = 6,
     .signed_in_after = true},
    {.name = "ReplyCutShort",
     .setup =
         [](LaunchTest& t) {
           Answer cut = LaunchTest::me_answer();
           cut.mode = testserver::BodyMode::CutShort;
           cut.cut_after = 10;
           answer_me(t, cut);
         },
     .code = "E_NET",
     .message = "Transferred a partial file",
     .message_begins = true,
     .me_requests = 1,
     .signed_in_after = true},
    {.name = "ServerError",
     .setup = [](LaunchTest& t) { answer_me(t, Answer::with_status(500, "упало")); },
     .code = "E_ACCOUNTS",
     .message = "сервер аккаунтов: 500 Internal Server Error",
     .me_requests = 1,
     .signed_in_after = true},
    {.name = "ServiceUnavailable",
     .setup = [](LaunchTest& t) { answer_me(t, Answer::with_status(503)); },
     .code = "E_ACCOUNTS",
     .message = "сервер аккаунтов: 503 Service Unavailable",
     .me_requests = 1,
     .signed_in_after = true},
    {.name = "TooManyAttempts",
     .setup = [](LaunchTest& t) { answer_me(t, Answer::with_status(429, " подождите минуту\n")); },
     .code = "E_AUTH",
     .message = "подождите минуту",
     .me_requests = 1,
     .signed_in_after = true},
    {.name = "UnreadableReply",
     .setup =
         [](LaunchTest& t) { answer_me(t, Answer::ok(R"({"player_id":7,"can_play":"yes"})")); },
     .code = "E_ACCOUNTS",
     .message = "invalid type: string \"yes\", expected a boolean at line 1 column 27",
     .me_requests = 1,
     .signed_in_after = true},
    // The engine context cached by the install keeps the content service; only the
    // account's base URL is refused.
    {.name = "BaseUrlRefused",
     .setup =
         [](LaunchTest& t) {
           t.state->settings.with([](morvane::launcher::Settings& s) {
             s.base_url = "http://accounts.example/launcher/";
           });
         },
     .code = "E_URL",
     .message = "разрешён только https: http://accounts.example/launcher/",
     .me_requests = 0,
     .signed_in_after = true},
};

INSTANTIATE_TEST_SUITE_P(Rows, LaunchAccountTest, ::testing::ValuesIn(kAccountRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A status service that never answers holds the launch only for the status limit; the
// launch then goes on with the status unknown.
TEST_F(LaunchTest, ASilentStatusServiceHoldsTheLaunchOnlyForTheLimit) {
  install();
  sign_in("tok");
  stall_status();
  const auto began = std::chrono::steady_clock::now();
  const Json pid = launch("vps");
  EXPECT_LT(std::chrono::steady_clock::now() - began, testing_support::kPastTheStatusLimit);
  EXPECT_TRUE(pid.is_number_unsigned()) << pid;
  EXPECT_EQ(requests("status/eu.json"), 1u);
  if (pid.is_number_unsigned()) wait_exit();
}

TEST_F(LaunchTest, ExpiredSignInIsRemoved) {
  install();
  sign_in("tok");
  server.set_default(std::string(testing_support::kMePath), Answer::with_status(401));
  LogCapture log;
  EXPECT_EQ(launch("solo")["code"], "E_AUTH");
  // A 401 deletes the stored account, so the next launch would stop at the missing sign-in without
  // asking the service.
  EXPECT_FALSE(signed_in());
  EXPECT_EQ(log.count(morvane::log::Level::Info, "аккаунт: вход устарел"), 1u);
}

TEST_F(LaunchTest, StartsTheGameWithTheConfirmedTokenAndWatchesIt) {
  install();
  // Non-ASCII letters and a text shaped like a placeholder: if the launcher filled in placeholders
  // after inserting the token, or re-encoded it, the recorded bytes would differ.
  const std::string token = "tök-{server.id}-42";
  sign_in(token);
  const auto record = tmp / "record";
  ::setenv("MORVANE_RECORD", record.c_str(), 1);
  LogCapture log;

  const Json pid = launch("solo");
  ASSERT_TRUE(pid.is_number_unsigned()) << pid;
  EXPECT_EQ(requests("status/eu.json"), 0u);  // the profile needs no server
  wait_exit();

  // The token the service confirmed, twice, never read as a placeholder.
  const std::string bytes = slurp(record);
  // A NUL follows both tokens, so neither may have text behind it. The NULs are added as chars
  // because a C string literal would end at the first one.
  EXPECT_NE(bytes.find(std::string("-t=") + token + '\0' + token + '\0'), std::string::npos);
  EXPECT_EQ(server.requests(testing_support::kMePath).back().authorization(), "Bearer " + token);
  EXPECT_FALSE(log.contains(token));
  EXPECT_EQ(log.count(morvane::log::Level::Info, "игра завершилась"), 1u);
  EXPECT_EQ(app->window_calls(), (std::vector<FakeApp::WindowCall>{{"main", WindowOp::Minimize},
                                                                   {"main", WindowOp::Unminimize},
                                                                   {"main", WindowOp::Focus}}));
  EXPECT_EQ(app->wait_event("game-exited"), "null");
  EXPECT_EQ(app->event_count("game-exited"), 1u);
}

// The sign-in changes while the service is being asked: the game never starts with the
// token the service confirmed once it is no longer the stored one.
TEST_F(LaunchTest, ASignInChangedDuringTheCheckStartsNothing) {
  struct Row {
    const char* name;
    std::function<void(LaunchTest&)> change;
  };
  const Row rows[] = {
      {"signed out",
       [](LaunchTest& t) { morvane::launcher::StoredAccount::remove(t.account_file()); }},
      {"another player",
       [](LaunchTest& t) {
         const morvane::launcher::StoredAccount other{"other", "o@example.test", "Другой"};
         ASSERT_TRUE(other.save(t.account_file()).ok());
       }},
  };
  install();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sign_in("tok");
    Answer held = me_answer();
    held.delay = 500ms;
    server.push(std::string(testing_support::kMePath), held);
    // Taken for each row, as the total already includes the previous row's request. The loop below
    // ends when the held request has reached the server, so the change falls inside the check.
    const std::size_t before = me_requests();
    auto reply = app->call_async("launch", R"({"profile":"solo"})");
    while (me_requests() == before) std::this_thread::sleep_for(5ms);
    row.change(*this);
    // The service confirmed the token, yet the answer is E_AUTH: the stored account has to be
    // looked at again after the service replies.
    EXPECT_EQ(Json::parse(reply.get().json), error("E_AUTH", "войдите в аккаунт Morvane"));
    EXPECT_FALSE(state->running_pid.get().has_value());
    EXPECT_EQ(app->event_count("game-exited"), 0u);
  }
}

TEST_F(LaunchTest, ProfileWithAServerOfUnknownStatusStillStarts) {
  auto opts = testing_support::game_options();
  // Cleared before publishing, so the published manifest lists the server with no status to ask.
  // The vps profile then starts with no status request, where the ServerDown row makes one.
  opts.servers[0].status.reset();
  publish("1.0.0", 1, testing_support::small_game(), opts);
  install();
  sign_in("tok");
  EXPECT_TRUE(launch("vps").is_number_unsigned());
  EXPECT_EQ(requests("status/eu.json"), 0u);
  wait_exit();
}

TEST_F(LaunchTest, TwoRacingLaunchesStartOneGame) {
  install();
  sign_in("tok");
  // Both launches are between their checks and the start at the same time.
  for (int i = 0; i < 2; ++i) {
    // Queued after install() so that the install's own requests cannot use them up. Both launches
    // get the real channel text half a second late, which lets both get past the first checks.
    Answer slow = Answer::ok(slurp(store / "channels/test.json"));
    slow.delay = 500ms;
    server.push("/launcher/channels/test.json", slow);
  }
  auto a = app->call_async("launch", R"({"profile":"solo"})");
  auto b = app->call_async("launch", R"({"profile":"solo"})");
  std::vector<FakeApp::Reply> replies{a.get(), b.get()};
  int started = 0;
  for (const auto& r : replies) {
    const Json j = Json::parse(r.json);
    if (j.is_number_unsigned())
      ++started;
    else
      EXPECT_EQ(j, error("E_GAME_RUNNING", "игра уже запущена"));
  }
  // Either launch may win, so the test counts starts and does not name one. One account request
  // shows that the loser is refused before the account is asked about.
  EXPECT_EQ(started, 1);
  EXPECT_EQ(me_requests(), 1u);
  wait_exit();
}

TEST_F(LaunchTest, NothingInstallsOrRemovesUnderALaunchInFlight) {
  install();
  sign_in("tok");
  Answer slow = Answer::ok(slurp(store / "channels/test.json"));
  // The three refused calls below have to finish within this time, while the first launch is still
  // waiting.
  slow.delay = 800ms;
  server.push("/launcher/channels/test.json", slow);
  const std::size_t before = requests("channels/test.json");
  auto first = app->call_async("launch", R"({"profile":"solo"})");
  while (requests("channels/test.json") == before) std::this_thread::sleep_for(5ms);

  EXPECT_EQ(launch("solo"), error("E_GAME_RUNNING", "игра уже запущена"));
  EXPECT_EQ(call("start_task", {{"kind", "verify"}}),
            error("E_GAME_RUNNING", "игра запущена: закройте её"));
  EXPECT_EQ(call("uninstall_game", {{"withSaves", false}}),
            error("E_BUSY", "игра запущена или идёт операция"));
  EXPECT_TRUE(Json::parse(first.get().json).is_number_unsigned());
  EXPECT_TRUE(std::filesystem::exists(game / kExe));
  EXPECT_EQ(app->event_count("task-done"), 1u);  // the install's own
  wait_exit();
  EXPECT_FALSE(state->launching.load());
}

// The launched game holds until the test closes its standard input: the launcher's
// children inherit the standard streams.
class HeldStdin {
 public:
  // The read end becomes descriptor 0, which the game inherits; a game started with MORVANE_HOLD
  // runs until that pipe reports end of file, which comes when write_ is closed.
  HeldStdin() {
    int fds[2];
    // Close-on-exec keeps the write end out of the game; with a copy of its own the game would
    // never see the end of file. dup2 does not pass the flag on, so descriptor 0 is still
    // inherited.
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    saved_ = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    write_ = fds[1];
    ::setenv("MORVANE_HOLD", "1", 1);
  }
  // Gives the test process its standard input back; the game keeps the pipe.
  void restore() {
    ::unsetenv("MORVANE_HOLD");
    if (saved_ >= 0) {
      ::dup2(saved_, 0);
      ::close(saved_);
      saved_ = -1;
    }
  }
  void release() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }
  ~HeldStdin() {
    restore();
    release();
  }

 private:
  int saved_ = -1;
  int write_ = -1;
};

TEST_F(LaunchTest, AGameThatRestartsItselfExitsOnce) {
  std::mutex mu;
  int lookups = 0;
  auto ops = world.ops();
  ops.game_processes = [&](std::string_view dir) {
    auto found = morvane::sys::game_processes(dir);
    // Counted once the answer is in, so a test that waits for a count knows what was seen.
    std::lock_guard lock(mu);
    ++lookups;
    return found;
  };

  install(ops);
  const auto second = game / "VARGA_FIELD/Binaries/varga_field_restarted";
  testing_support::install_test_game(second);
  sign_in("tok");
  auto polls = [&] {
    std::lock_guard lock(mu);
    return lookups;
  };

  HeldStdin hold;
  const Json pid = launch("solo");
  hold.restore();
  ASSERT_TRUE(pid.is_number_unsigned()) << pid;
  EXPECT_TRUE(state->game_running());
  // The launch looks for running games too, so the watcher's looks are counted from here.
  const int after_launch = polls();
  {
    // The first process hands over to a second one from the install folder, then ends.
    testing_support::HeldGame restarted(second);
    // The second process must be running before the first one ends; otherwise the first look could
    // find nothing and report the exit too soon.
    hold.release();
    // The watcher asks about game processes only once the first process has ended.
    while (polls() == after_launch) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(app->event_count("game-exited"), 0u);
    EXPECT_TRUE(state->running_pid.get().has_value());
  }
  wait_exit();
  // At least one look found the second process and a later one found none: with 1 look before this
  // point, the total reaches 3 or more.
  EXPECT_GE(polls(), after_launch + 2);
  EXPECT_EQ(app->event_count("game-exited"), 1u);
}

// The watcher waits on the state's clock: two seconds before each new look, none before
// the first.
TEST_F(LaunchTest, WatcherLooksAgainEveryTwoSecondsOnItsClock) {
  testing_support::FakeClock clock;
  // Looks made before this is set answer "no game" and stay uncounted, so looks covers the watcher
  // alone.
  std::atomic<bool> armed{false};
  std::atomic<int> looks{0};
  auto ops = world.ops();
  ops.clock = &clock;
  ops.game_processes = [&](std::string_view) {
    if (!armed.load()) return std::vector<std::uint32_t>{};
    ++looks;
    // Three looks find a game process still running.
    return clock.sleeps().size() < 3 ? std::vector<std::uint32_t>{4242}
                                     : std::vector<std::uint32_t>{};
  };
  install(ops);
  sign_in("tok");

  HeldStdin hold;
  ASSERT_TRUE(launch("solo").is_number_unsigned());
  hold.restore();
  // Set while the game is still held, as the watcher's first look may follow its end at once.
  armed = true;
  hold.release();
  wait_exit();
  // The clock has recorded 0, 1, 2 and then 3 sleeps at the four looks; the first three find 4242
  // and the fourth finds nothing, so four looks go with three sleeps.
  EXPECT_EQ(looks.load(), 4);
  EXPECT_EQ(clock.sleeps(), (std::vector<morvane::Clock::duration>(3, 2s)));
  EXPECT_EQ(app->event_count("game-exited"), 1u);
}

}  // namespace
