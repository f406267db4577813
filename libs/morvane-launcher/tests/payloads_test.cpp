/*
 * Checks the exact JSON text that the launcher's payload types produce for the page, and the small
 * rules that fill some of their fields. The tests build values by hand and compare the output
 * whole, so member order, explicit nulls and number format are all fixed here, and a new member
 * has to be added to the expected text as well. Many values are filled by position, which ties
 * them to the field order of the types. The tests share no state and can run in any order.
 */
#include "morvane-launcher/payloads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "morvane-engine/progress.h"

namespace morvane::launcher {
namespace {

using quillet::Phase;

// needs_server is true when the profile has a server id at all, even an empty one; the arguments,
// which can hold the token placeholder, are left behind.
TEST(PayloadsTest, ProfileViewsKeepOrderAndDropArguments) {
  std::vector<quillet::LaunchProfile> profiles = {
      {"vps", "Сервер", "eu-1", {"-server={server.address}", "-token={auth.token}"}},
      {"solo", "Одиночная \"игра\"", std::nullopt, {"-solo"}},
      {"empty", "", std::string(), {}},  // an empty server id still names a server
  };
  auto views = profile_views(profiles);
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0], (ProfileView{"vps", "Сервер", true}));
  EXPECT_EQ(views[1], (ProfileView{"solo", "Одиночная \"игра\"", false}));
  EXPECT_TRUE(views[2].needs_server);

  // write_json adds one object to a writer already open; beginning and ending the array is the
  // caller's part. Quotes in a title are escaped.
  quillet::json::Writer w;
  w.begin_array();
  for (const auto& v : views) v.write_json(w);
  w.end_array();
  EXPECT_EQ(w.str(), R"([{"id":"vps","title":"Сервер","needs_server":true},)"
                     R"({"id":"solo","title":"Одиночная \"игра\"","needs_server":false},)"
                     R"({"id":"empty","title":"","needs_server":true}])");
  EXPECT_TRUE(profile_views({}).empty());
}

// write_phase_field writes key and value into an object that is already open. No phase is an
// explicit null, and the member before it shows the separating comma.
TEST(PayloadsTest, PhaseField) {
  const std::pair<std::optional<Phase>, const char*> cases[] = {
      {Phase::Ready, R"({"a":1,"phase":"ready"})"},
      {Phase::Downloading, R"({"a":1,"phase":"downloading"})"},
      {Phase::Committing, R"({"a":1,"phase":"committing"})"},
      {Phase::Broken, R"({"a":1,"phase":"broken"})"},
      {std::nullopt, R"({"a":1,"phase":null})"},
  };
  for (const auto& [phase, want] : cases) {
    quillet::json::Writer w;
    w.begin_object();
    w.key("a");
    w.u64(1);
    write_phase_field(w, "phase", phase);
    w.end_object();
    EXPECT_EQ(w.str(), want);
  }
}

TEST(PayloadsTest, OverviewJson) {
  // Three fields are set, so the expected text fixes the defaults of the others, among them the
  // settings: channel "test", language "ru", profile "vps", speed limit 0.
  Overview empty;
  empty.launcher_version = "0.3.2";
  empty.default_dir = "C:\\Users\\Игрок\\AppData\\Local\\MorvaneOnline\\Game";
  empty.steam_running = true;
  // Without a base URL the settings leave the key out; a missing folder is null.
  EXPECT_EQ(empty.to_json(),
            R"({"launcher_version":"0.3.2","settings":{"schema":1,"install_dir":null,)"
            R"("install_dirs":[],"channel":"test","speed_limit_kbps":0,"language":"ru",)"
            R"("profile":"vps"},)"
            R"("default_dir":"C:\\Users\\Игрок\\AppData\\Local\\MorvaneOnline\\Game",)"
            R"("channel_version":null,"channel_seq":null,"notes":"","offline":false,)"
            R"("profiles":[],"error":null,"installed_version":null,"phase":null,"play":null,)"
            R"("status":null,"steam_running":true,"vcredist":false,"busy":false,)"
            R"("game_running":false,"launcher_too_old":false,"install_size":0,"account":null,)"
            R"("account_error":null})");

  // Copied from empty, so launcher_version, default_dir and steam_running carry over. vcredist
  // stays false among flags that are true, which would show a mix-up.
  Overview full = empty;
  full.settings.install_dir = "D:\\Games";
  full.settings.install_dirs = {"D:\\Games"};
  full.settings.base_url = "https://x.test/launcher/";
  full.channel_version = "1.2.0";
  // The largest 64-bit value must come out digit for digit; a detour through double would lose
  // digits, as double holds every whole number exactly only up to 2^53.
  full.channel_seq = 18446744073709551615u;
  full.notes = "Что нового";
  full.offline = true;
  full.profiles = {{"vps", "Сервер", true}};
  full.error = CmdError{"E_NET", "нет сети"};
  full.installed_version = "1.1.0";
  full.phase = Phase::Downloading;
  full.play = LaunchStatus::resume();
  full.status = Status{2, "eu", "1.2.0", true, "t0", true, std::nullopt};
  full.busy = full.game_running = full.launcher_too_old = true;
  full.install_size = 4'000'000'000u;
  full.account = AccountView{-5, "a@b.c", "Игрок", "player", true, "", false, ""};
  full.account_error = CmdError{"E_ACCOUNTS", "сервер аккаунтов: 500 Internal Server Error"};
  EXPECT_EQ(full.to_json(),
            R"({"launcher_version":"0.3.2","settings":{"schema":1,"install_dir":"D:\\Games",)"
            R"("install_dirs":["D:\\Games"],"channel":"test","speed_limit_kbps":0,)"
            R"("language":"ru","profile":"vps","base_url":"https://x.test/launcher/"},)"
            R"("default_dir":"C:\\Users\\Игрок\\AppData\\Local\\MorvaneOnline\\Game",)"
            R"("channel_version":"1.2.0","channel_seq":18446744073709551615,)"
            R"("notes":"Что нового","offline":true,)"
            R"("profiles":[{"id":"vps","title":"Сервер","needs_server":true}],)"
            R"("error":{"code":"E_NET","message":"нет сети"},"installed_version":"1.1.0",)"
            R"("phase":"downloading","play":{"kind":"resume"},)"
            R"("status":{"schema":2,"server_id":"eu","version":"1.2.0","online":true,)"
            R"("container_started_at":"t0","udp_listening":true,"generated_at":null},)"
            R"("steam_running":true,"vcredist":false,"busy":true,"game_running":true,)"
            R"("launcher_too_old":true,"install_size":4000000000,)"
            R"("account":{"player_id":-5,"email":"a@b.c","display_name":"Игрок",)"
            R"("role":"player","can_play":true,"reason":"","window_open":false,)"
            R"("window_until":""},)"
            R"("account_error":{"code":"E_ACCOUNTS",)"
            R"("message":"сервер аккаунтов: 500 Internal Server Error"}})");
}

TEST(PayloadsTest, FolderCheckJson) {
  FolderCheck ok{"D:\\Игры\\Morvane",  true,  18446744073709551615u, 3520000000u, true, true,
                 "C:\\Games\\Morvane", false, std::nullopt};
  EXPECT_EQ(ok.to_json(),
            R"({"path":"D:\\Игры\\Morvane","writable":true,"free":18446744073709551615,)"
            R"("required":3520000000,"enough_space":true,"non_ascii":true,)"
            R"("suggestion":"C:\\Games\\Morvane","existing_install":false,"error":null})");

  // Unknown free space is null and goes with enough_space true, the same rule that FolderRules
  // checks; 1100000005 is what required_space gives for 1000000005.
  FolderCheck failed{"/ro/x",         false, std::nullopt,
                     1100000005u,     true,  false,
                     "/home/p/Games", true,  "Permission denied (os error 13)"};
  // The last literal has the delimiter j because its text holds a closing parenthesis followed by
  // a quote, which would end a plain raw string early.
  EXPECT_EQ(failed.to_json(),
            R"({"path":"/ro/x","writable":false,"free":null,"required":1100000005,)"
            R"("enough_space":true,"non_ascii":false,"suggestion":"/home/p/Games",)"
            R"j("existing_install":true,"error":"Permission denied (os error 13)"})j");
}

TEST(PayloadsTest, UpdateInfoJson) {
  EXPECT_EQ((UpdateInfo{"0.4.0", "Исправления\n- вход"}).to_json(),
            R"({"version":"0.4.0","notes":"Исправления\n- вход"})");
  EXPECT_EQ((UpdateInfo{"0.4.0", std::nullopt}).to_json(), R"({"version":"0.4.0","notes":null})");
}

TEST(PayloadsTest, TaskDoneJson) {
  // kind is passed on as given: "Install" with a capital stays so beside the error about it, and
  // an empty summary is "" and not null.
  EXPECT_EQ((TaskDoneEvent{"install", true, std::nullopt, "3 файлов, 1.5 МБ"}).to_json(),
            R"({"kind":"install","ok":true,"error":null,"summary":"3 файлов, 1.5 МБ"})");
  EXPECT_EQ(
      (TaskDoneEvent{"Install", false, CmdError{"E_ARG", "неизвестная операция"}, ""}).to_json(),
      R"({"kind":"Install","ok":false,"error":{"code":"E_ARG",)"
      R"("message":"неизвестная операция"},"summary":""})");
}

TEST(PayloadsTest, ServerStatusJson) {
  Status s{1, "eu-1", "", true, std::nullopt, false, "2026-01-02T03:04:05Z"};
  EXPECT_EQ(s.to_json(), R"({"schema":1,"server_id":"eu-1","version":"","online":true,)"
                         R"("container_started_at":null,"udp_listening":false,)"
                         R"("generated_at":"2026-01-02T03:04:05Z"})");
}

// Not finite readings are null on the wire, as JSON has no such numbers.
TEST(PayloadsTest, ProgressReadingWithoutFiniteNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each reading is judged on its own: here both are null, while further down the finite 2.5 is
  // written beside a speed that is still null.
  ProgressSnapshot s{Stage::Downloading, 5, 10, nan, inf, "a/b"};
  EXPECT_EQ(s.to_json(),
            R"({"stage":"downloading","done":5,"total":10,"speed_bps":null,"eta_secs":null,)"
            R"("item":"a/b"})");
  s.speed_bps = -inf;
  s.eta_secs = 2.5;
  EXPECT_EQ(s.to_json(),
            R"({"stage":"downloading","done":5,"total":10,"speed_bps":null,"eta_secs":2.5,)"
            R"("item":"a/b"})");
}

// The JSON form has a snake_case kind with the fields beside it; launch_status_text gives the
// CamelCase name with the fields in braces, and the bare name when there are none.
TEST(PayloadsTest, LaunchStatusBothForms) {
  struct Case {
    LaunchStatus status;
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {LaunchStatus::install(), R"({"kind":"install"})", "Install"},
      {LaunchStatus::resume(), R"({"kind":"resume"})", "Resume"},
      {LaunchStatus::update("1.2.0"), R"({"kind":"update","to":"1.2.0"})",
       R"(Update { to: "1.2.0" })"},
      {LaunchStatus::play(true), R"({"kind":"play","warn_status_unknown":true})",
       "Play { warn_status_unknown: true }"},
      {LaunchStatus::play(false), R"({"kind":"play","warn_status_unknown":false})",
       "Play { warn_status_unknown: false }"},
      {LaunchStatus::server_down(), R"({"kind":"server_down"})", "ServerDown"},
      {LaunchStatus::server_updating("2.0.0-rc.1"),
       R"({"kind":"server_updating","server_version":"2.0.0-rc.1"})",
       R"(ServerUpdating { server_version: "2.0.0-rc.1" })"},
      {LaunchStatus::running(), R"({"kind":"running"})", "Running"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.to_json(), c.json);
    EXPECT_EQ(launch_status_text(c.status), c.text);
  }
}

TEST(PayloadsTest, LaunchStatusTextEscapesVersions) {
  const std::pair<std::string, const char*> cases[] = {
      {"a\"b\\c", R"(Update { to: "a\"b\\c" })"},
      {"\t\r\n", R"(Update { to: "\t\r\n" })"},
      {std::string("a\0b", 3), R"(Update { to: "a\u{0}b" })"},
      {"\x1b[1m\x7f", R"(Update { to: "\u{1b}[1m\u{7f}" })"},
      // C1 controls are characters after decoding, not bytes.
      {"1\xc2\x85\xc2\x9f", R"(Update { to: "1\u{85}\u{9f}" })"},
      // Letters outside ASCII, a combining mark and the first character after C1 stay as they are.
      {"версия-e\xcc\x81\xc2\xa0", "Update { to: \"версия-e\xcc\x81\xc2\xa0\" }"},
      {"", R"(Update { to: "" })"},
  };
  for (const auto& [version, want] : cases) {
    EXPECT_EQ(launch_status_text(LaunchStatus::update(version)), want);
    std::string server = want;
    // Swaps the start of the expected text and keeps the rest, so Update { to: "" } turns into
    // ServerUpdating { server_version: "" } and both forms are held to the same escapes.
    server.replace(0, std::string_view("Update { to").size(), "ServerUpdating { server_version");
    EXPECT_EQ(launch_status_text(LaunchStatus::server_updating(version)), server);
  }
}

TEST(PayloadsTest, FolderRules) {
  // The need is the size plus a tenth cut to a whole number: 1000000005 adds 100000000, and 9 adds
  // 0. For UINT64_MAX - 5 the sum would wrap to a small number and pass for a tiny need, so it
  // stops at UINT64_MAX.
  const std::pair<std::uint64_t, std::uint64_t> sizes[] = {
      {kDefaultInstallSize, 3'520'000'000u},
      {1'000'000'005u, 1'100'000'005u},  // the tenth rounds down
      {9, 9},
      {0, 0},
      {UINT64_MAX - 5, UINT64_MAX},  // saturates instead of wrapping round
  };
  for (const auto& [size, want] : sizes) EXPECT_EQ(required_space(size), want) << size;

  // Free space that could not be read counts as enough, so it does not block the folder; an exact
  // fit is enough too.
  EXPECT_TRUE(enough_space(std::nullopt, 100));
  EXPECT_TRUE(enough_space(100, 100));
  EXPECT_FALSE(enough_space(99, 100));

  // 0x7f is the last ASCII value and 0x80 the first beyond it. A lone 0x80 is not valid UTF-8 and
  // still counts as non-ASCII.
  EXPECT_FALSE(has_non_ascii(""));
  EXPECT_FALSE(has_non_ascii("C:\\Games\\Morvane ~!\x7f"));
  EXPECT_TRUE(has_non_ascii("C:\\Игры"));
  EXPECT_TRUE(has_non_ascii("\x80"));
}

}  // namespace
}  // namespace morvane::launcher
