// The account client against the fake account service on loopback.

#include <gtest/gtest.h>

#include <string>

#include "account_fixture.h"
#include "fake-accounts/fake_accounts.h"
#include "log_capture.h"
#include "morvane-engine/log.h"
#include "morvane-launcher/account.h"

namespace morvane::launcher {
namespace {

using fake_accounts::Answer;
using fake_accounts::Player;
using fake_accounts::Service;
using testing_support::LogCapture;

// Holds both words that TokenStaysInside searches for, "SECRET" and "token", so a leak of either
// part shows up.
constexpr const char* kToken = "SECRET-token-42";

// GoogleTest builds a new fixture for each test, so queued answers, recorded requests, captured
// log lines and the sandbox folder do not carry over from one test to the next.
class AccountClientTest : public testing::AccountSandbox {
 protected:
  std::string base() const { return svc_.base_url(); }
  // Signs in with the service answering a token; the stored sign-in is then present.
  void sign_in(const char* token = kToken) {
    // The answer is queued before the request that consumes it. A failed ASSERT in this helper
    // leaves only the helper, not the calling test.
    svc_.push("login", Service::signed_in(Player{}, token));
    auto v = account_request(base(), "login", login_body("a@b", "pw"), file());
    ASSERT_TRUE(v) << v.error().display();
  }

  Service svc_;
  LogCapture log_;
};

TEST_F(AccountClientTest, LoginStoresTheSignIn) {
  Player p;
  p.display_name = "Ада";
  p.role = "tester";
  svc_.push("login", Service::signed_in(p, kToken));
  // The spaces are there to show what gets trimmed: the body below has "a@b" without them, but the
  // password keeps its own.
  auto v = account_request(base(), "login", login_body(" a@b ", " pw "), file());
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(v->display_name, "Ада");
  // The stored address is compared with the one in the service's reply, not with the text typed
  // in.
  EXPECT_EQ(StoredAccount::load(file()), (StoredAccount{kToken, p.email, "Ада"}));

  auto reqs = svc_.requests("login");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, R"({"email":"a@b","password":" pw "})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].user_agent(), "MorvaneLauncher/0.1.0");
  // Signing in sends no bearer token; the account has none to show yet.
  EXPECT_FALSE(reqs[0].authorization());
  EXPECT_EQ(log_.count(log::Level::Info, "аккаунт: вход Ада (tester)"), 1u);
}

// Every failed sign-in leaves the earlier one as it was.
TEST_F(AccountClientTest, FailedSignInKeepsTheOldOne) {
  sign_in("OLD-token");
  // The raw file text is kept, so even a rewrite that loads as the same account but differs in its
  // bytes would fail the test.
  const std::string before = file_text();
  struct Row {
    const char* name;
    Answer answer;
    const char* code;
    std::string message;
  };
  // One byte over the limit. It is all spaces, so the size error has to win over any complaint
  // about the JSON.
  Answer big = Answer::ok(std::string(kMaxAccountReplyBytes + 1, ' '));
  Answer cut = Service::signed_in(Player{}, "NEW-token");
  // The reply would be a valid sign-in if it arrived whole; the connection breaks off after 5
  // bytes of body. It is kept out of the table because its exact error text is not fixed here.
  cut.mode = testserver::BodyMode::CutShort;
  cut.cut_after = 5;
  // Two rows carry "NEW-token" or an empty token in a 200 reply: a token counts only when it is
  // not empty and the whole reply reads well. For 401 and 429 a blank body gives a fixed text, for
  // 400 an empty message, and for 409 the trimmed body. A 500 shows its status line and not its
  // body "oops".
  const Row rows[] = {
      {"no token", Answer::ok("{}"), "E_ACCOUNTS", "сервер не выдал вход"},
      {"empty token", Service::signed_in(Player{}, ""), "E_ACCOUNTS", "сервер не выдал вход"},
      {"reason null", Answer::ok(R"({"reason":null,"token":"NEW-token"})"), "E_ACCOUNTS",
       "invalid type: null, expected a string at line 1 column 11"},
      {"401", Answer::with_status(401, " \n"), "E_AUTH", "неверный адрес или пароль"},
      {"400 empty", Answer::with_status(400), "E_AUTH", ""},
      {"409", Answer::with_status(409, "занято\n"), "E_AUTH", "занято"},
      {"429", Answer::with_status(429), "E_AUTH", "слишком много попыток, подождите"},
      {"500", Answer::with_status(500, "oops"), "E_ACCOUNTS",
       "сервер аккаунтов: 500 Internal Server Error"},
      {"redirect to another host", svc_.redirect_to_other_host("login"), "E_ACCOUNTS",
       "сервер аккаунтов: 302 Found"},
      {"too large", big, "E_ACCOUNTS", "ответ сервера аккаунтов больше 1 МБ"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    svc_.push("login", row.answer);
    auto v = account_request(base(), "login", login_body("a@b", "pw"), file());
    ASSERT_FALSE(v);
    // Code and message are compared together, then the file, so each row proves both the report
    // and that nothing was stored.
    EXPECT_EQ(v.error(), CmdError(row.code, row.message));
    EXPECT_EQ(file_text(), before);
  }
  // The redirect was not followed: only the launcher's own requests reached the server.
  for (const auto& r : svc_.requests()) EXPECT_EQ(r.path, Service::path("login"));

  // A 2xx body that breaks off: the client's text alone.
  svc_.push("login", cut);
  auto v = account_request(base(), "login", login_body("a@b", "pw"), file());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().code, "E_NET");
  // That prefix belongs to a connection that could not be made, as the next test shows; here the
  // service did answer.
  EXPECT_FALSE(v.error().message.starts_with("нет связи")) << v.error().message;
  EXPECT_EQ(file_text(), before);
}

// Two failures before any answer: a closed port gives E_NET with the connection prefix, and a
// refused base URL gives E_URL. Neither leaves a stored sign-in behind.
TEST_F(AccountClientTest, ServiceUnreachableOrRefusedBaseUrl) {
  auto v = account_request(fake_accounts::closed_base_url(), "register",
                           register_body("a", "b", "c"), file());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().code, "E_NET");
  EXPECT_TRUE(v.error().message.starts_with("нет связи с сервером аккаунтов: "))
      << v.error().message;

  const std::string plain_remote = "http://svc.example/launcher/";
  auto u = account_request(plain_remote, "login", login_body("a", "b"), file());
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error().code, "E_URL");
  EXPECT_EQ(svc_.requests().size(), 0u);
  EXPECT_FALSE(StoredAccount::load(file()));
}

// The service accepted the sign-in, but it cannot be kept.
TEST_F(AccountClientTest, SignInThatCannotBeStoredIsAnIoError) {
  // "blocker" is a regular file, so using it as the parent folder of account.json fails with the
  // system's "Not a directory". That works whatever rights the test runs with, unlike a read-only
  // folder.
  tmp_.write("blocker", "x");
  svc_.push("login", Service::signed_in(Player{}, kToken));
  auto v =
      account_request(base(), "login", login_body("a", "b"), tmp_ / "blocker" / "account.json");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), CmdError("E_IO", "Not a directory"));
  EXPECT_EQ(log_.count(log::Level::Info, "аккаунт: вход"), 0u);
}

TEST_F(AccountClientTest, RegisterGoesToItsPathOnTheBaseHost) {
  svc_.push("register", Service::signed_in(Player{}, kToken));
  // The base lends only its scheme, host and port. Its path "/deep/launcher/", the query and the
  // fragment must all be gone from the target checked below.
  auto v = account_request(svc_.base_url("/deep/launcher/?q=1#frag"), "register",
                           register_body(" a@b ", "pw", " Ник "), file());
  ASSERT_TRUE(v) << v.error().display();
  auto reqs = svc_.requests("register");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/svc/accounts/v1/launcher/register");
  // The display name and the address are trimmed, and the members come out in this fixed order,
  // display_name first.
  EXPECT_EQ(reqs[0].body, R"({"display_name":"Ник","email":"a@b","password":"pw"})");
}

// account_me answers on two levels: the outer result holds an error, the inner optional is empty
// when there is no sign-in. That is why the checks test me first and *me after it.
TEST_F(AccountClientTest, Me) {
  auto none = account_me(base(), file());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(svc_.requests().size(), 0u);  // no sign-in, no request

  sign_in();
  Player p;
  p.can_play = false;
  p.reason = "окно закрыто";
  // The reply carries a different token on purpose; both the returned and the stored token must
  // stay the one that was sent.
  svc_.push("me", Service::signed_in(p, "OTHER-token"));
  auto me = account_me(base(), file());
  ASSERT_TRUE(me) << me.error().display();
  ASSERT_TRUE(*me);
  EXPECT_EQ((*me)->view.reason, "окно закрыто");
  EXPECT_EQ((*me)->token, kToken);  // the confirmed one, not one the reply carries
  EXPECT_EQ(StoredAccount::load(file())->token, kToken);
  auto reqs = svc_.requests("me");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(svc_.bearer_tokens("me"), std::vector<std::string>{kToken});

  // "{}" is a complete view.
  svc_.push("me", Answer::ok("{}"));
  me = account_me(base(), file());
  ASSERT_TRUE(me && *me);
  // A member missing from the reply reads as its default, so can_play is false and play is not
  // allowed by omission.
  EXPECT_FALSE((*me)->view.can_play);

  // A failure keeps the sign-in, so the next overview asks again.
  svc_.push("me", Answer::with_status(500));
  me = account_me(base(), file());
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), CmdError("E_ACCOUNTS", "сервер аккаунтов: 500 Internal Server Error"));
  EXPECT_TRUE(StoredAccount::load(file()));

  // 401: expired; removed, not an error, and the body is not read.
  svc_.push("me", Answer::with_status(401, std::string(kMaxAccountReplyBytes * 2, 'x')));
  me = account_me(base(), file());
  ASSERT_TRUE(me) << me.error().display();
  EXPECT_FALSE(*me);
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(log_.count(log::Level::Info, "аккаунт: вход устарел"), 1u);
}

// account_logout reports no result to check, so each case looks at the file and at what reached
// the service. The stored sign-in has to go whatever the service says.
TEST_F(AccountClientTest, Logout) {
  // No sign-in: no request.
  account_logout(base(), file());
  EXPECT_EQ(svc_.requests().size(), 0u);

  sign_in();
  svc_.push("logout", Answer::with_status(500, "ignored"));
  account_logout(base(), file());
  EXPECT_FALSE(std::filesystem::exists(file()));
  auto reqs = svc_.requests("logout");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_FALSE(reqs[0].header("Content-Type"));
  EXPECT_EQ(svc_.bearer_tokens("logout"), std::vector<std::string>{kToken});

  // The service is down, or the base URL refused: the sign-in still goes.
  sign_in();
  account_logout(fake_accounts::closed_base_url(), file());
  EXPECT_FALSE(std::filesystem::exists(file()));
  sign_in();
  account_logout("http://svc.example/launcher/", file());
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Still the one request from above: neither the closed port nor the refused URL led to svc_.
  EXPECT_EQ(svc_.requests("logout").size(), 1u);

  // A slow reply is waited for.
  sign_in();
  Answer slow = Answer::with_status(204);
  slow.delay = std::chrono::milliseconds(200);
  svc_.push("logout", slow);
  account_logout(base(), file());
  // The count covers the whole test: one logout from the 500 case and this one.
  EXPECT_EQ(svc_.requests("logout").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

// The token travels only to the service: never into a log line, a message or the page.
TEST_F(AccountClientTest, TokenStaysInside) {
  std::vector<std::string> seen;
  svc_.push("login", Service::signed_in(Player{}, kToken));
  // The password contains "SECRET" as well, so the search below catches a leaked password along
  // with a leaked token.
  auto v = account_request(base(), "login", login_body("a@b", "pw-SECRET"), file());
  ASSERT_TRUE(v);
  seen.push_back(account_view_json(*v));
  // Four ways a reply can end: an error status, JSON that breaks off, a redirect, and a good view.
  // None of them is a 401, so the sign-in stays and every round sends the token.
  const Answer failures[] = {Answer::with_status(500), Answer::ok("{\"x\":"),
                             svc_.redirect_to_other_host("me"), Answer::ok("{}")};
  for (const auto& a : failures) {
    svc_.push("me", a);
    auto me = account_me(base(), file());
    if (me && *me) seen.push_back(account_view_json((*me)->view));
    if (!me) seen.push_back(me.error().display());
  }
  // Run for its log lines: whatever a logout to a closed port writes is searched with the rest.
  account_logout(fake_accounts::closed_base_url(), file());
  for (const auto& r : log_.records()) seen.push_back(r.message);
  // One view from the login and one entry from each of the four replies make five, even before the
  // log records are added. Fewer would mean the search below had too little to look at.
  ASSERT_GE(seen.size(), 5u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.find("SECRET"), std::string::npos) << s;
    // The bare word is banned too, so a page form that gained a "token" member would fail even
    // with an empty value.
    EXPECT_EQ(s.find("token"), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace morvane::launcher
