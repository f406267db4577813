// The account commands as the page calls them, against the fake account service.

#include <gtest/gtest.h>

#include <string>

#include "account_fixture.h"
#include "fake-accounts/fake_accounts.h"
#include "launcher_fixture.h"
#include "log_capture.h"
#include "morvane-launcher/account.h"
#include "morvane-launcher/commands.h"

namespace morvane::launcher {
namespace {

using fake_accounts::Answer;
using fake_accounts::Player;
using fake_accounts::Service;
using testing_support::FakeApp;

constexpr const char* kToken = "TOKEN-do-not-show";

// Each test gets its own fake service, data folder and application state. The base URL in the
// settings is what leads the commands to the service.
class AccountCommandsTest : public testing::AccountSandbox {
 protected:
  void SetUp() override {
    AccountSandbox::SetUp();
    Settings s;
    s.base_url = svc_.base_url();
    state_ = world_.state(s);
    app_ = std::make_unique<FakeApp>(state_);
  }
  // The app goes first, while the sandbox it ran in is still set up.
  void TearDown() override {
    app_.reset();
    AccountSandbox::TearDown();
  }
  std::filesystem::path stored() const { return world_.data_dir() / "account.json"; }
  // A missing answer is recorded as a failure and replaced by a refusal, so the test can go on to
  // its other checks without reading an empty optional.
  Reply call(std::string name, std::string args = "{}") {
    auto r = app_->call(std::move(name), std::move(args));
    EXPECT_TRUE(r);
    return r.value_or(Reply::rejected("no answer"));
  }

  // Members are destroyed in reverse order, so the service declared here outlives the state and
  // the app that may call it.
  Service svc_;
  testing_support::LauncherWorld world_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<FakeApp> app_;
  testing_support::LogCapture log_;
};

TEST_F(AccountCommandsTest, SignInRegisterAndSignOut) {
  Player p;
  p.display_name = "Ник";
  svc_.push("login", Service::signed_in(p, kToken));
  // The address is trimmed of Unicode spaces too, here U+3000 at its end. The password must go out
  // exactly as typed, with its no-break space in front and its plain space behind.
  auto r = call("account_login", R"({"email":" a@b.c\u3000","password":"\u00a0pw "})");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.json;
  EXPECT_EQ(r.json, account_view_json(AccountView{7, p.email, "Ник", "tester", true, "", true,
                                                  "2030-01-01T00:00:00Z"}));
  EXPECT_EQ(svc_.requests("login").at(0).body, "{\"email\":\"a@b.c\",\"password\":\"\u00a0pw \"}");
  EXPECT_EQ(StoredAccount::load(stored())->token, kToken);

  // The stored sign-in is what overview and launch check.
  svc_.push("me", Service::signed_in(p, std::nullopt));
  // The scripted answer carries no token, so the token in the result can come only from the stored
  // sign-in.
  auto me = account_me(*state_);
  ASSERT_TRUE(me && *me);
  EXPECT_EQ((*me)->token, kToken);
  EXPECT_EQ(svc_.bearer_tokens("me"), std::vector<std::string>{kToken});

  svc_.push("register", Service::signed_in(p, "SECOND-token"));
  // Only the outer spaces of the display name go; the one between the words stays.
  r = call("account_register", R"({"email":"a@b.c","password":"pw","displayName":"  Ник Ник  "})");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.json;
  EXPECT_EQ(svc_.requests("register").at(0).body,
            R"({"display_name":"Ник Ник","email":"a@b.c","password":"pw"})");
  EXPECT_EQ(StoredAccount::load(stored())->token, "SECOND-token");

  r = call("account_logout");
  ASSERT_EQ(r.kind, Reply::Kind::Value);
  EXPECT_EQ(r.json, "null");
  // Signing out uses the token of the latest sign-in, since registering replaced the stored one.
  // No answer is scripted for this request, yet the reply is null and the file goes.
  EXPECT_EQ(svc_.bearer_tokens("logout"), std::vector<std::string>{"SECOND-token"});
  EXPECT_FALSE(std::filesystem::exists(stored()));
  me = account_me(*state_);
  // The outer value says that the check itself worked; the empty inner one says that nobody is
  // signed in.
  ASSERT_TRUE(me);
  EXPECT_FALSE(*me);

  // This runs over the records of the whole test, so sign-in, registration and sign-out are all
  // covered, for the token text and the password alike.
  for (const auto& rec : log_.records()) {
    EXPECT_EQ(rec.message.find("TOKEN"), std::string::npos) << rec.message;
    EXPECT_EQ(rec.message.find("pw"), std::string::npos) << rec.message;
  }
}

TEST_F(AccountCommandsTest, RefusalsAreTheClientsErrors) {
  svc_.push("login", Answer::with_status(401));
  auto r = call("account_login", R"({"email":"a","password":"b"})");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.json, R"({"code":"E_AUTH","message":"неверный адрес или пароль"})");

  // A success status without a token is still a failure, and it must not leave an account file
  // behind.
  svc_.push("register", Answer::ok("{}"));
  r = call("account_register", R"({"email":"a","password":"b","displayName":"c"})");
  ASSERT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, CmdError("E_ACCOUNTS", "сервер не выдал вход"));
  EXPECT_FALSE(std::filesystem::exists(stored()));

  r = call("account_login", R"({"email":"a"})");
  EXPECT_EQ(r.kind, Reply::Kind::Rejected);
  // The call without a password was refused while its arguments were read, so the count stays at
  // the two earlier requests.
  EXPECT_EQ(svc_.requests().size(), 2u);
}

TEST_F(AccountCommandsTest, SignOutAlwaysAnswersNull) {
  // Nothing stored: no request.
  EXPECT_EQ(call("account_logout").json, "null");
  EXPECT_EQ(svc_.requests().size(), 0u);

  // The service down, or a base URL that is refused: no request reaches it, and the
  // sign-in is gone all the same.
  for (std::string base : {fake_accounts::closed_base_url(), std::string("http://svc.example/")}) {
    // The sign-in is saved anew in each round, because the sign-out of the round before has
    // deleted the file.
    ASSERT_TRUE((StoredAccount{"t", "e", "d"}.save(stored())));
    state_->settings.with([&](Settings& s) { s.base_url = base; });
    auto r = call("account_logout");
    ASSERT_EQ(r.kind, Reply::Kind::Value);
    EXPECT_EQ(r.json, "null");
    EXPECT_FALSE(std::filesystem::exists(stored()));
  }
  EXPECT_EQ(svc_.requests().size(), 0u);
}

}  // namespace
}  // namespace morvane::launcher
