// The two self-update commands end to end: a fake update feed and package server over TLS
// on loopback, trusted through the service's test hooks, packages signed in the test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "launcher_fixture.h"
#include "log_capture.h"
#include "morvane-launcher/build_config.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/logging.h"
#include "morvane-launcher/minisign.h"
#include "morvane-launcher/update_service.h"
#include "morvane-testserver/test_server.h"
#include "update_fixtures.h"

namespace {

using namespace std::chrono_literals;
using morvane::launcher::InstallerLaunch;
using morvane::launcher::kLogTarget;
using morvane::launcher::Reply;
using morvane::log::Level;
using testing_support::fake_exe;
using testing_support::FakeApp;
using testing_support::LogCapture;
using testing_support::MinisignKey;
using testserver::Answer;

// The service under test is configured with the public half of this key, so a package has to be
// signed here to be accepted.
const MinisignKey kKey(21);
// Makes well-formed signatures that the configured key must turn down, which is reported as a
// different key and not as a failed verification.
const MinisignKey kStranger(22, 5);
// SetUp gives a base URL ending in "/launcher/" and the service appends "app/latest.json"; the two
// together have to give this path.
constexpr const char* kFeedPath = "/launcher/app/latest.json";

// Builds a feed with one package under the "windows-x86_64-nsis" key. The arguments are pasted
// into the JSON without escaping, so a quote or backslash in one of them would break the document.
// Tests that compare a whole answer rely on the default notes coming back unchanged.
std::string feed_json(const std::string& version, const std::string& url, const std::string& sig,
                      const std::string& notes = "Исправления") {
  return R"({"version":")" + version + R"(","notes":")" + notes +
         R"(","pub_date":"2026-12-19T10:00:00Z","platforms":{"windows-x86_64-nsis":{"url":")" +
         url + R"(","signature":")" + sig + R"("}}})";
}

// gtest builds a new fixture for each test, so a kept update, recorded launches and served answers
// do not carry over. Commands go through app_, answers are set on server_, and effects are read
// back from state_, starter_, sequence() and the temporary folder.
class UpdateCommands : public ::testing::Test {
 protected:
  // TMPDIR belongs to the whole process, so its old value is saved before it is overwritten; later
  // tests in the same binary would otherwise inherit a folder of this one.
  void SetUp() override {
    // Installers are written under the system's temporary folder: here, one of the test's.
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", (world_.dir / "tmp").c_str(), 1);
    // The folder must exist even when no installer is written, because temp_entries() opens it and
    // directory_iterator throws on a missing path.
    std::filesystem::create_directories(world_.dir / "tmp");
    // Has to exist before use_settings(), which copies the pointer into the service's options.
    // Later use_settings() calls reuse it, so launches add up over the whole test.
    starter_ = std::make_shared<morvane::launcher::RecordingInstallerStarter>();
    use_settings(server_.url("/launcher/"));
  }
  void TearDown() override {
    // An unset variable is not the same as an empty one, so a TMPDIR that was absent before is
    // removed again instead of being set to "".
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // A fresh application whose settings hold `base_url`.
  void use_settings(std::optional<std::string> base_url,
                    morvane::launcher::update_testing::Hooks hooks = test_hooks()) {
    // Both state_ and app_ are replaced here, so a test that wants other settings or hooks calls
    // this before its first check, not between a check and its install.
    morvane::launcher::Settings s;
    s.base_url = std::move(base_url);
    state_ = world_.state(s);
    app_ = std::make_unique<FakeApp>(state_);
    // The endpoint named here is not the test server; requests reach the server because the base
    // URL from the settings takes its place. "0.3.2" is the running version that feed versions are
    // compared with, and it also shows up in the User-Agent.
    morvane::launcher::UpdateSettings settings{
        {"https://dl.morvane.example/launcher/app/latest.json"}, kKey.public_b64(), "0.3.2"};
    morvane::launcher::UpdateServiceOptions options;
    options.starter = starter_;
    // Both callbacks write to one list, which lets a test check their order. Since the exit is
    // recorded and does not end the process, an install returns a reply here and the test can go
    // on.
    options.before_exit = [this] { record("before_exit"); };
    options.exit = [this](int code) { record("exit " + std::to_string(code)); };
    app_->set_update_service(
        std::make_shared<morvane::launcher::UpdateService>(settings, options, hooks));
  }
  // Trusts the test server's authority and shortens the time-outs; the one-second read limit is
  // what ends the stalled-server test. The hooks are returned by value, so a test can alter its
  // copy and pass it to use_settings().
  static morvane::launcher::update_testing::Hooks test_hooks() {
    morvane::launcher::update_testing::Hooks h;
    h.ca_pem = testserver::ca_pem();
    h.connect_timeout = 2000ms;
    h.read_timeout = 1000ms;
    return h;
  }

  // The callbacks may run on a thread other than the test's, so writing and reading the list take
  // the same lock. sequence() hands out a copy, which can be compared after the lock is released.
  void record(std::string what) {
    std::lock_guard lock(mu_);
    sequence_.push_back(std::move(what));
  }
  std::vector<std::string> sequence() {
    std::lock_guard lock(mu_);
    return sequence_;
  }

  Reply call(const char* name) {
    auto reply = app_->call(name);
    // A command without a reply is recorded as a failure and turned into a rejected reply, so
    // callers can use the result without first testing for an empty optional.
    if (!reply) {
      ADD_FAILURE() << name << " did not answer";
      return Reply::rejected("no answer");
    }
    return *reply;
  }
  // Serves a signed package and a feed offering it as `version`.
  void offer(const std::string& version, const std::string& package,
             std::optional<std::string> signature = std::nullopt) {
    // Both answers are defaults for their paths, so a later offer() or set_default() replaces them
    // in the middle of a test. Unless the caller passes a signature, it is computed over the very
    // bytes that are served.
    server_.set_default("/pkg/setup.zip", Answer::ok(package));
    server_.set_default(kFeedPath,
                        Answer::ok(feed_json(version, server_.url("/pkg/setup.zip"),
                                             signature.value_or(kKey.signature_b64(package)))));
  }
  // Compares the message whole, not by a fragment. The ASSERT leaves this helper and not the
  // calling test: after a reply of the wrong kind the test still runs its next line.
  static void expect_error(const Reply& r, const char* code, const std::string& message) {
    ASSERT_EQ(r.kind, Reply::Kind::Error) << r.json << r.text;
    EXPECT_EQ(r.error.code, code);
    EXPECT_EQ(r.error.message, message);
  }
  // Counts the direct children of the folder without descending, so an installer inside a
  // subfolder of its own counts as one entry.
  std::size_t temp_entries() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(world_.dir / "tmp")) ++n;
    return n;
  }

  // Members are destroyed in reverse order, so with the world and the server declared first, the
  // application goes away while its folder and its server still exist.
  testing_support::LauncherWorld world_;
  // TLS is needed for nearly every test here, because a plain http endpoint is refused before a
  // request is sent.
  testserver::Server server_{{.tls = true}};
  // Shared with the application: tests set `busy` and look at `pending_update` on the same object
  // that the commands use.
  std::shared_ptr<morvane::launcher::AppState> state_;
  std::unique_ptr<FakeApp> app_;
  std::shared_ptr<morvane::launcher::RecordingInstallerStarter> starter_;
  std::optional<std::string> old_tmpdir_;
  std::mutex mu_;
  std::vector<std::string> sequence_;
};

// What a check answers for what the feed serves.
struct CheckRow {
  const char* name;
  Answer feed;
  std::string json;  // the answer; empty: an "E_UPDATE" with `error`
  // Read when `json` is empty. It is compared with the reply and, behind a fixed prefix, with the
  // warning in the log.
  std::string error = {};
};

std::vector<CheckRow> check_rows() {
  // The package URL points at a loopback port that no test serves, and "s" is no real signature.
  // The rows that find an update therefore also show that a check neither downloads nor verifies
  // the package.
  const std::string url = "https://127.0.0.1:1/pkg/setup.exe";
  auto doc = [&](const std::string& v) { return Answer::ok(feed_json(v, url, "s")); };
  // A leading "v" is dropped from the answer, so "v0.3.3" is shown as "0.3.3". "0.3.3-beta" is
  // newer than "0.3.2" because patch 3 beats 2 before the suffix matters. A 204 is an ordinary
  // "null" answer, while 404 and 500 end in the same error text.
  return {
      {"equal_version", doc("0.3.2"), "null"},
      {"older_version", doc("0.3.1"), "null"},
      {"newer_version", doc("0.3.3"), R"({"version":"0.3.3","notes":"Исправления"})"},
      {"v_prefixed", doc("v0.3.3"), R"({"version":"0.3.3","notes":"Исправления"})"},
      {"pre_release", doc("0.3.3-beta"), R"({"version":"0.3.3-beta","notes":"Исправления"})"},
      {"without_notes", Answer::ok(R"({"version":"0.4.0","url":")" + url + R"(","signature":"s"})"),
       R"({"version":"0.4.0","notes":null})"},
      {"plain_platform_key",
       Answer::ok(R"({"version":"0.3.3","platforms":{"windows-x86_64":{"url":")" + url +
                  R"(","signature":"s"}}})"),
       R"({"version":"0.3.3","notes":null})"},
      {"other_platform_keys",
       Answer::ok(R"({"version":"0.3.3","platforms":{"linux-x86_64":{"url":")" + url +
                  R"(","signature":"s"}}})"),
       "",
       R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)"},
      {"no_content", Answer::with_status(204), "null"},
      {"server_error", Answer::with_status(500, "oops"), "",
       "Could not fetch a valid release JSON from the remote"},
      {"not_found", Answer::with_status(404), "",
       "Could not fetch a valid release JSON from the remote"},
      {"not_json", Answer::ok("<html></html>"), "", "expected value at line 1 column 1"},
      {"url_not_set", Answer::ok(R"({"version":"0.3.3","signature":"s"})"), "",
       "the `url` field was not set on the updater response"},
  };
}

class CheckTable : public UpdateCommands, public ::testing::WithParamInterface<CheckRow> {};

TEST_P(CheckTable, AnswersAndLogsAsTheFeedSays) {
  const auto& row = GetParam();
  server_.set_default(kFeedPath, row.feed);
  LogCapture log;
  Reply r = call("check_launcher_update");
  auto requests = server_.requests(kFeedPath);
  // One request in the error rows too: a feed that answers 404 or 500 is not asked again within
  // the same check.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].user_agent(), "MorvaneUpdater/0.3.2");
  // "null" is four characters long, so a longer answer is an update document. For "null" and for
  // the empty string of an error row this is false.
  bool found = row.json.size() > 4;
  if (!row.json.empty()) {
    ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error.display();
    EXPECT_EQ(r.json, row.json);
    EXPECT_EQ(log.count(Level::Info, "доступно обновление лаунчера"), found ? 1u : 0u);
    EXPECT_EQ(state_->pending_update.get() != nullptr, found);
    // A check that finds nothing logs nothing of the launcher's own.
    for (const auto& rec : log.records())
      EXPECT_TRUE(found || rec.target != kLogTarget) << rec.message;
  } else {
    expect_error(r, "E_UPDATE", row.error);
    EXPECT_EQ(log.count(Level::Warn, "проверка обновления лаунчера: " + row.error), 1u);
    EXPECT_EQ(state_->pending_update.get(), nullptr);
  }
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, CheckTable, ::testing::ValuesIn(check_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCommands, CheckThenInstallStartsTheInstallerAndEnds) {
  std::string exe = fake_exe("the new launcher");
  // The executable is not the first entry, lies in a folder and has a space in its name, so it has
  // to be searched for and must keep its own file name.
  std::string zip = testing_support::ZipBuilder()
                        .add("docs/readme.txt", "r")
                        .add("bin/Morvane Setup.exe", exe)
                        .build();
  offer("0.3.3", zip);
  LogCapture log;
  Reply found = call("check_launcher_update");
  ASSERT_EQ(found.kind, Reply::Kind::Value) << found.error.display();
  Reply r = call("install_launcher_update");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error.display();

  auto download = server_.requests("/pkg/setup.zip");
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(download[0].user_agent(), "MorvaneUpdater/0.3.2");
  auto launches = starter_->launches();
  ASSERT_EQ(launches.size(), 1u);
  std::filesystem::path program = launches[0].program;
  EXPECT_EQ(program.filename(), "Morvane Setup.exe");
  // The layout is temporary folder, then a subfolder, then the installer, hence two steps up from
  // the program.
  EXPECT_EQ(program.parent_path().parent_path(), world_.dir / "tmp");
  EXPECT_EQ(testing_support::TempDir::read(program), exe);
  EXPECT_EQ(launches[0].parameters, "/P /UPDATE /R /ARGS");
  // The callback before the exit must come first, and the exit code is 0.
  EXPECT_EQ(sequence(), (std::vector<std::string>{"before_exit", "exit 0"}));
  EXPECT_EQ(log.count(Level::Info, "доступно обновление лаунчера 0.3.3"), 1u);
  EXPECT_EQ(log.count(Level::Info, "установка обновления лаунчера 0.3.3"), 1u);
  // The install took the update out of the state, so installing again would need another check.
  EXPECT_EQ(state_->pending_update.get(), nullptr);
}

TEST_F(UpdateCommands, AKeptUpdateOutlivesChecksThatFindNoneOrFail) {
  std::string exe = fake_exe();
  // The package is a bare executable although its path ends in ".zip": its kind is told from the
  // content. Having no archive entry to take a name from, it is written under the fixed name
  // checked at the end.
  offer("0.3.3", exe);
  ASSERT_EQ(call("check_launcher_update").kind, Reply::Kind::Value);
  // The 204, the 503 and then the running version itself must each leave the 0.3.3 found first in
  // place. Its package is still served, so the final install can download it.
  server_.set_default(kFeedPath, Answer::with_status(204));
  EXPECT_EQ(call("check_launcher_update").json, "null");
  server_.set_default(kFeedPath, Answer::with_status(503));
  EXPECT_EQ(call("check_launcher_update").kind, Reply::Kind::Error);
  server_.set_default(kFeedPath, Answer::ok(feed_json("0.3.2", "https://x.test/a", "s")));
  EXPECT_EQ(call("check_launcher_update").json, "null");
  Reply r = call("install_launcher_update");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error.display();
  ASSERT_EQ(starter_->launches().size(), 1u);
  EXPECT_EQ(std::filesystem::path(starter_->launches()[0].program).filename(),
            "MorvaneLauncher-setup.exe");
}

TEST_F(UpdateCommands, InstallWithoutACheckFindsNothing) {
  LogCapture log;
  // The answer comes from the state alone: nothing is logged and the server is not contacted.
  expect_error(call("install_launcher_update"), "E_UPDATE", "обновление не найдено");
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(UpdateCommands, InstallWhileBusyKeepsTheUpdate) {
  offer("0.3.3", fake_exe());
  ASSERT_EQ(call("check_launcher_update").kind, Reply::Kind::Value);
  state_->busy = true;
  // The busy state is tested before the update is taken, so a refused install can be repeated
  // later without another check.
  expect_error(call("install_launcher_update"), "E_BUSY", "дождитесь окончания операции");
  EXPECT_NE(state_->pending_update.get(), nullptr);
  state_->busy = false;
  // A running game does not stop the update.
  world_.game_pids = {42};
  EXPECT_EQ(call("install_launcher_update").kind, Reply::Kind::Value);
  EXPECT_EQ(starter_->launches().size(), 1u);
}

// Every way an install fails consumes the update, reaches nothing on disk before the
// signature has verified, and is logged as a rejected update.
struct InstallFailRow {
  const char* name;
  // A function and not a ready answer, because the package URL contains the server's port, and the
  // rows are built before the fixture's server exists.
  std::function<void(testserver::Server&, const std::string& package)> serve;
  std::string package;
  std::string error;
};

std::vector<InstallFailRow> install_fail_rows() {
  // An empty `sig` means a correct signature of the package, which lets a row pass verification
  // and fail at a later step. Other text goes into the feed as it is.
  auto signed_feed = [](const std::string& sig) {
    return [sig](testserver::Server& s, const std::string& pkg) {
      s.set_default("/pkg/setup.zip", Answer::ok(pkg));
      s.set_default(kFeedPath, Answer::ok(feed_json("0.3.3", s.url("/pkg/setup.zip"),
                                                    sig.empty() ? kKey.signature_b64(pkg) : sig)));
    };
  };
  MinisignKey::Options bad_comment;
  // Made with the right key over the right package, so the row shows that the trusted comment is
  // covered by the verification as well.
  bad_comment.tamper_trusted_comment = true;
  std::string pkg = fake_exe();
  // In "bad_base64" the character "%" has code 37 and comes first, hence symbol 37 at offset 0.
  // The last two rows carry correct signatures and fail on content: "#!/bin/sh" is no known
  // package format, and "SETUP.EXE" is not matched because the extension is compared with its
  // case.
  return {
      {"tampered_package",
       [](testserver::Server& s, const std::string& pkg) {
         // The extra byte is added after signing: the feed's signature covers `pkg`, the server
         // sends `pkg` plus "!".
         s.set_default("/pkg/setup.zip", Answer::ok(pkg + "!"));
         s.set_default(kFeedPath, Answer::ok(feed_json("0.3.3", s.url("/pkg/setup.zip"),
                                                       kKey.signature_b64(pkg))));
       },
       pkg, "The signature verification failed"},
      {"tampered_trusted_comment", signed_feed(kKey.signature_b64(pkg, bad_comment)), pkg,
       "The signature verification failed"},
      {"another_key", signed_feed(kStranger.signature_b64(pkg)), pkg,
       "The signature was created with a different key than the one provided"},
      {"bad_base64", signed_feed("%%%"), pkg, "Invalid base64 symbol 37, offset 0."},
      {"download_not_found",
       [](testserver::Server& s, const std::string&) {
         // No answer is set for this path, so the server replies 404. The signature "s" is never
         // judged, because the download's status is checked first.
         s.set_default(kFeedPath, Answer::ok(feed_json("0.3.3", s.url("/pkg/missing.exe"), "s")));
       },
       pkg, "`Download request failed with status: 404 Not Found`"},
      {"not_an_installer", signed_feed(""), "#!/bin/sh", "invalid updater binary format"},
      {"zip_with_only_upper_case", signed_feed(""),
       testing_support::ZipBuilder().add("SETUP.EXE", fake_exe()).build(),
       "binary for the current target not found in the archive"},
  };
}

class InstallFailTable : public UpdateCommands,
                         public ::testing::WithParamInterface<InstallFailRow> {};

TEST_P(InstallFailTable, ConsumesTheUpdate) {
  const auto& row = GetParam();
  row.serve(server_, row.package);
  // The check passes in all rows, since it does not look at the package; the fault shows when
  // installing.
  ASSERT_EQ(call("check_launcher_update").kind, Reply::Kind::Value);
  LogCapture log;
  expect_error(call("install_launcher_update"), "E_UPDATE", row.error);
  EXPECT_EQ(log.count(Level::Warn, "обновление лаунчера отклонено: " + row.error), 1u);
  EXPECT_TRUE(starter_->launches().empty());
  // Neither callback has run, so the application carries on after the failure.
  EXPECT_TRUE(sequence().empty());
  EXPECT_EQ(temp_entries(), 0u);
  // A failed install has used up the update, so a repeat is answered as if no check had been made.
  expect_error(call("install_launcher_update"), "E_UPDATE", "обновление не найдено");
}

INSTANTIATE_TEST_SUITE_P(Rows, InstallFailTable, ::testing::ValuesIn(install_fail_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateCommands, AnInstallerThatDoesNotStartFailsTheInstall) {
  offer("0.3.3", fake_exe());
  ASSERT_EQ(call("check_launcher_update").kind, Reply::Kind::Value);
  // The package itself is good, so the install gets as far as starting the program and the
  // starter's text becomes the error message.
  starter_->fail_with("ShellExecuteW failed with code 2");
  expect_error(call("install_launcher_update"), "E_UPDATE", "ShellExecuteW failed with code 2");
  // The callback before the exit has already run when the start fails, but the exit is not reached
  // and the launcher stays up.
  EXPECT_EQ(sequence(), std::vector<std::string>{"before_exit"});
  EXPECT_EQ(temp_entries(), 0u);  // the installer that never ran is not left behind
  expect_error(call("install_launcher_update"), "E_UPDATE", "обновление не найдено");
}

TEST_F(UpdateCommands, TheAddressIsTheBaseUrlWithAppLatestJsonAppended) {
  // The base URL lacks its final slash. The parts are joined as plain text, so "/launcher" and
  // "app/latest.json" give "/launcherapp/latest.json".
  use_settings(server_.url("/launcher"));
  server_.set_default("/launcherapp/latest.json", Answer::with_status(404));
  expect_error(call("check_launcher_update"), "E_UPDATE",
               "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(server_.requests("/launcherapp/latest.json").size(), 1u);
  // The total equals the count for that path, so no other address, such as one with the slash
  // added, was tried on this server.
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(UpdateCommands, PlainHttpIsRefusedBeforeAnythingIsAsked) {
  testserver::Server plain;
  use_settings(plain.url("/launcher/"));
  LogCapture log;
  expect_error(call("check_launcher_update"), "E_UPDATE",
               "The configured updater endpoint must use a secure protocol like `https`.");
  // Refused from the scheme alone, before a request. Unlike a feed that fails to load, this leaves
  // no warning in the log.
  EXPECT_EQ(plain.request_count(), 0u);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(UpdateCommands, AnEndpointThatIsNoUrlIsAnUrlError) {
  // With the feed's file name appended this still does not parse as a URL, which has an error code
  // of its own and is not logged either.
  use_settings("no url here/");
  LogCapture log;
  Reply r = call("check_launcher_update");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error.code, "E_URL");
  EXPECT_TRUE(log.records().empty());
}

TEST_F(UpdateCommands, ANewerCheckReplacesTheKeptUpdate) {
  offer("0.3.3", fake_exe("old"));
  ASSERT_EQ(call("check_launcher_update").kind, Reply::Kind::Value);
  // The second offer reuses the same package path, so the installed bytes, and not the address,
  // tell which update was kept.
  offer("0.4.0", fake_exe("new"));
  EXPECT_EQ(call("check_launcher_update").json, R"({"version":"0.4.0","notes":"Исправления"})");
  ASSERT_EQ(call("install_launcher_update").kind, Reply::Kind::Value);
  EXPECT_EQ(testing_support::TempDir::read(starter_->launches().at(0).program), fake_exe("new"));
}

// A server that accepts the request and then sends nothing ends in "E_UPDATE" at the idle
// read time-out, for the check and for the download, instead of a command that never
// answers.
TEST_F(UpdateCommands, AStalledServerEndsInAnUpdateError) {
  server_.set_default(kFeedPath, Answer::stalled());
  Reply r = call("check_launcher_update");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error.code, "E_UPDATE");
  EXPECT_NE(r.error.message.find("Timeout"), std::string::npos) << r.error.message;

  offer("0.3.3", fake_exe());
  ASSERT_EQ(call("check_launcher_update").kind, Reply::Kind::Value);
  // One byte of the package arrives and then nothing more, so the time-out has to work in the
  // middle of a body and not just while waiting for an answer to begin.
  Answer trickle = Answer::ok(fake_exe());
  trickle.mode = testserver::BodyMode::CutAndStall;
  trickle.cut_after = 1;
  server_.set_default("/pkg/setup.zip", trickle);
  Reply d = call("install_launcher_update");
  ASSERT_EQ(d.kind, Reply::Kind::Error);
  EXPECT_EQ(d.error.code, "E_UPDATE");
  EXPECT_TRUE(starter_->launches().empty());
}

TEST_F(UpdateCommands, ABodyBeyondTheBoundIsRefused) {
  auto hooks = test_hooks();
  // The bound applies to the feed as well as to the package, so the feed, signature included, has
  // to fit in 4096 bytes for the first check to pass.
  hooks.max_body = 4096;
  use_settings(server_.url("/launcher/"), hooks);
  // The 5000 filler characters alone put the package above the bound of 4096.
  std::string big = fake_exe(std::string(5000, 'x'));
  offer("0.3.3", big);
  ASSERT_EQ(call("check_launcher_update").kind, Reply::Kind::Value);
  Reply r = call("install_launcher_update");
  expect_error(r, "E_UPDATE",
               "the response from " + server_.url("/pkg/setup.zip") + " is larger than 4096 bytes");
  // The same without a length announced: an endless body.
  Answer endless;
  endless.mode = testserver::BodyMode::Endless;
  server_.set_default(kFeedPath, endless);
  expect_error(call("check_launcher_update"), "E_UPDATE",
               "the response from " + server_.url(kFeedPath) + " is larger than 4096 bytes");
}

TEST_F(UpdateCommands, DownloadsFollowRedirectsAndPlainHttpAfterAWarning) {
  testserver::Server plain;
  std::string exe = fake_exe("over http");
  plain.set_default("/setup.exe", Answer::ok(exe));
  // The feed's URL is https on one host; it redirects to plain http on another port.
  server_.set_default("/pkg/setup.exe", Answer::redirect(plain.url("/setup.exe", "localhost")));
  // The signature covers the bytes that the plain server finally sends; the redirect does not
  // change what has to verify.
  server_.set_default(kFeedPath, Answer::ok(feed_json("0.3.3", server_.url("/pkg/setup.exe"),
                                                      kKey.signature_b64(exe))));
  ASSERT_EQ(call("check_launcher_update").kind, Reply::Kind::Value);
  ASSERT_EQ(call("install_launcher_update").kind, Reply::Kind::Value);
  EXPECT_EQ(plain.requests("/setup.exe").size(), 1u);
  ASSERT_EQ(starter_->launches().size(), 1u);

  // Capturing starts after the redirected install, so the warning counted below belongs to a feed
  // that names an http address directly.
  LogCapture log;
  server_.set_default(
      kFeedPath, Answer::ok(feed_json("0.3.4", plain.url("/setup.exe"), kKey.signature_b64(exe))));
  ASSERT_EQ(call("check_launcher_update").kind, Reply::Kind::Value);
  ASSERT_EQ(call("install_launcher_update").kind, Reply::Kind::Value);
  EXPECT_EQ(log.count(Level::Warn, "the update download URL " + plain.url("/setup.exe") +
                                       " does not use the `https` protocol"),
            1u);
  // Two launches in one test are possible because the exit is recorded, not carried out, and the
  // starter keeps its list.
  EXPECT_EQ(starter_->launches().size(), 2u);
}

TEST_F(UpdateCommands, AnUntrustedCertificateFailsTheCheck) {
  auto hooks = test_hooks();
  hooks.ca_pem.clear();  // the system's store, which does not know the test authority
  use_settings(server_.url("/launcher/"), hooks);
  // A valid feed with a newer version, so the certificate is what is left to make the check fail.
  server_.set_default(kFeedPath, Answer::ok(feed_json("0.3.3", "https://x.test/a", "s")));
  Reply r = call("check_launcher_update");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error.code, "E_UPDATE");
  // The TLS handshake fails before the request is sent, so the server counts none.
  EXPECT_EQ(server_.request_count(), 0u);
}

}  // namespace

namespace {

// Uses no fixture and no server: it looks at the service as built from the compiled-in
// configuration, so a change of base URL, key or version there shows up here.
TEST(UpdateServiceAtStart, TheShellConfigurationsEndpointKeyAndVersion) {
  auto service = morvane::launcher::make_update_service();
  ASSERT_NE(service, nullptr);
  const auto& s = service->settings();
  EXPECT_EQ(s.endpoints, std::vector<std::string>{std::string(morvane::launcher::DEFAULT_BASE_URL) +
                                                  "app/latest.json"});
  // Written out and not taken from the configuration, so this line has to be changed along with
  // the launcher's version.
  EXPECT_EQ(s.current_version, "0.3.2");
  // 152 base64 characters are 38 groups of four, at most 114 bytes of text. The decoded text must
  // in turn be readable as a minisign public key, so both layers are checked.
  EXPECT_EQ(s.public_key.size(), 152u);
  auto text = morvane::launcher::minisign::decode_base64(s.public_key);
  ASSERT_TRUE(text.ok());
  EXPECT_TRUE(morvane::launcher::minisign::read_public_key(*text).ok());
  EXPECT_TRUE(service->checker().finish().ok());
}

}  // namespace
