// The pure parts of the account client: the reply reader, the page form, the request
// bodies and the error mapping.

#include <gtest/gtest.h>

#include <string>

#include "morvane-launcher/account.h"

namespace morvane::launcher {
namespace {

// Feeds reply bodies to the reader and compares the page form written back, or the exact error
// text. The page form has no token, so the token is checked on its own.
TEST(AccountReaderTest, Replies) {
  struct Row {
    const char* body;
    bool ok;
    const char* page_or_error;  // the page form when read, else the reader's text
    // Rows without a token in the body rely on this default; in failing rows it is not looked at.
    const char* token = "";
  };
  // Columns count from 1. In {"reason":null} the value begins at column 11, and that is where the
  // error points; a repeated "email" is reported at column 22, where its second value begins. The
  // float row differs: 1.5 starts at column 14, but the error names 17, just past it. An empty
  // body gives column 0. The player_id rows sit on the i64 edges: the lowest value is read, one
  // above the highest is refused. Unknown members such as "extra" are skipped.
  const Row rows[] = {
      {.body = "{}",
       .ok = true,
       .page_or_error = R"({"player_id":0,"email":"","display_name":"","role":"","can_play":false,)"
                        R"("reason":"","window_open":false,"window_until":""})"},
      {.body =
           R"( {"player_id":-9223372036854775808,"email":"a@b","display_name":"Ада","role":"tester",)"
           R"("can_play":true,"reason":"r","window_open":true,"window_until":"2030","token":"T0k",)"
           R"("extra":{"deep":[1,null]}} )"
           "\n",
       .ok = true,
       .page_or_error =
           R"({"player_id":-9223372036854775808,"email":"a@b","display_name":"Ада","role":"tester",)"
           R"("can_play":true,"reason":"r","window_open":true,"window_until":"2030"})",
       .token = "T0k"},
      // The array form: the members in order, the token last.
      {.body = R"([5,"e","d","banned",false,"нет",false,"","tk"])",
       .ok = true,
       .page_or_error =
           R"({"player_id":5,"email":"e","display_name":"d","role":"banned","can_play":false,)"
           R"("reason":"нет","window_open":false,"window_until":""})",
       .token = "tk"},
      {.body = R"({"reason":null})",
       .ok = false,
       .page_or_error = "invalid type: null, expected a string at line 1 column 11"},
      {.body = R"({"can_play":"yes"})",
       .ok = false,
       .page_or_error = "invalid type: string \"yes\", expected a boolean at line 1 column 13"},
      {.body = R"({"player_id":1.5})",
       .ok = false,
       .page_or_error = "invalid type: floating point `1.5`, expected i64 at line 1 column 17"},
      {.body = R"({"player_id":9223372036854775808})",
       .ok = false,
       .page_or_error =
           "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 14"},
      {.body = R"({"email":"a","email":"b"})",
       .ok = false,
       .page_or_error = "duplicate field `email` at line 1 column 22"},
      {.body = R"({"token":5})",
       .ok = false,
       .page_or_error = "invalid type: integer `5`, expected a string at line 1 column 10"},
      {.body = "{} x", .ok = false, .page_or_error = "trailing characters at line 1 column 4"},
      {.body = "\"text\"",
       .ok = false,
       .page_or_error =
           "invalid type: string \"text\", expected struct AccountView at line 1 column 1"},
      {.body = "", .ok = false, .page_or_error = "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    auto r = read_account_reply(row.body);
    // ASSERT stops the test here on a mismatch, since the lines below read r as a value or as an
    // error according to row.ok. The message prints whichever side r really holds.
    ASSERT_EQ(r.ok(), row.ok) << (r ? account_view_json(r->view) : r.error().to_string());
    if (row.ok) {
      EXPECT_EQ(account_view_json(r->view), row.page_or_error);
      EXPECT_EQ(r->token, row.token);
    } else {
      EXPECT_EQ(r.error().to_string(), row.page_or_error);
    }
  }
}

// The address and the display name lose white space at both ends, while the password is sent
// exactly as typed. Inner spaces stay: "a b" is unchanged.
TEST(AccountReaderTest, TrimmingByUnicodeWhiteSpace) {
  struct Row {
    std::string email, display_name, password;
    const char* login;
    const char* reg;
  };
  // A name of only white space becomes an empty string and is still sent, not refused. The last
  // row also shows quotes in a password being escaped.
  const Row rows[] = {
      {.email = " a@b.c\t\n",
       .display_name = "  Ник  ",
       .password = " pass word ",
       .login = R"({"email":"a@b.c","password":" pass word "})",
       .reg = R"({"display_name":"Ник","email":"a@b.c","password":" pass word "})"},
      // U+00A0, U+3000 and U+0085 are White_Space; U+200B is not.
      {.email = "\u00a0a@b\u3000",
       .display_name = "\u0085Ник\u00a0",
       .password = "\u00a0p\u00a0",
       .login = "{\"email\":\"a@b\",\"password\":\"\u00a0p\u00a0\"}",
       .reg = "{\"display_name\":\"Ник\",\"email\":\"a@b\",\"password\":\"\u00a0p\u00a0\"}"},
      {.email = "\u200ba@b\u200b",
       .display_name = "\u200b",
       .password = "",
       .login = "{\"email\":\"\u200ba@b\u200b\",\"password\":\"\"}",
       .reg = "{\"display_name\":\"\u200b\",\"email\":\"\u200ba@b\u200b\",\"password\":\"\"}"},
      {.email = "a b",
       .display_name = " \t ",
       .password = "\"q\"",
       .login = R"({"email":"a b","password":"\"q\""})",
       .reg = R"({"display_name":"","email":"a b","password":"\"q\""})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.login);
    // The same input goes through both builders, so the two bodies cannot drift apart in how they
    // trim.
    EXPECT_EQ(login_body(row.email, row.password), row.login);
    EXPECT_EQ(register_body(row.email, row.password, row.display_name), row.reg);
  }
}

// Maps a failed status and its body to the code and message the user gets. The body's text is used
// only for 400, 401, 409 and 429; other statuses show the status line and drop the body.
TEST(AccountReaderTest, ErrorMapping) {
  struct Row {
    long status;
    std::string body;
    const char* code;
    std::string message;
  };
  // The second 401 row is blank only by Unicode rules, as it ends in U+00A0, and still gets the
  // fixed text. 400 and 409 have no fixed text, so a blank body leaves the message empty. A byte
  // that is not UTF-8 turns into U+FFFD, so "bad \xff byte" stays readable. 599 has no known name
  // and gets a placeholder.
  const Row rows[] = {
      {401, "", "E_AUTH", "неверный адрес или пароль"},
      {401, " \r\n\t\u00a0", "E_AUTH", "неверный адрес или пароль"},
      {401, "  сессия закрыта\n", "E_AUTH", "сессия закрыта"},
      {400, "", "E_AUTH", ""},
      {409, "", "E_AUTH", ""},
      {409, "\nадрес занят ", "E_AUTH", "адрес занят"},
      {400, "bad \xff byte", "E_AUTH", "bad \uFFFD byte"},
      {429, "", "E_AUTH", "слишком много попыток, подождите"},
      {429, " подождите минуту ", "E_AUTH", "подождите минуту"},
      {403, "forbidden text", "E_ACCOUNTS", "сервер аккаунтов: 403 Forbidden"},
      {500, "", "E_ACCOUNTS", "сервер аккаунтов: 500 Internal Server Error"},
      {599, "x", "E_ACCOUNTS", "сервер аккаунтов: 599 <unknown status code>"},
      {302, "", "E_ACCOUNTS", "сервер аккаунтов: 302 Found"},
      {404, "", "E_ACCOUNTS", "сервер аккаунтов: 404 Not Found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(map_account_error(row.status, row.body), CmdError(row.code, row.message));
  }
}

// Builds the request URL from a base and an operation. Scheme, host and port come from the base;
// its path, query and fragment are replaced.
TEST(AccountReaderTest, Endpoints) {
  struct Row {
    const char* base;
    const char* operation;
    // The full URL when ok is true, else the error code.
    const char* url_or_code;
    bool ok;
  };
  const Row rows[] = {
      {.base = "https://svc.example/launcher/",
       .operation = "login",
       .url_or_code = "https://svc.example/svc/accounts/v1/launcher/login",
       .ok = true},
      {.base = "https://svc.example:8443/a/b?x=1#f",
       .operation = "me",
       .url_or_code = "https://svc.example:8443/svc/accounts/v1/launcher/me",
       .ok = true},
      {.base = "http://127.0.0.1:9/launcher/",
       .operation = "register",
       .url_or_code = "http://127.0.0.1:9/svc/accounts/v1/launcher/register",
       .ok = true},
      {.base = "http://[::1]/",
       .operation = "logout",
       .url_or_code = "http://[::1]/svc/accounts/v1/launcher/logout",
       .ok = true},
      {.base = "http://svc.example/launcher/",
       .operation = "login",
       .url_or_code = "E_URL",
       .ok = false},
      {.base = "", .operation = "login", .url_or_code = "E_URL", .ok = false},
      {.base = "ftp://svc.example/", .operation = "login", .url_or_code = "E_URL", .ok = false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.base);
    auto ep = account_endpoint(row.base, row.operation);
    // Stops before the wrong side of ep could be read below.
    ASSERT_EQ(ep.ok(), row.ok);
    if (row.ok)
      EXPECT_EQ(ep->url.href(), row.url_or_code);
    else
      EXPECT_EQ(ep.error().code, row.url_or_code);
  }
  // The table compares codes only, so the message is checked here: it names the refused base as it
  // was given.
  auto http = account_endpoint("http://svc.example/launcher/", "login");
  EXPECT_EQ(http.error().message, "разрешён только https: http://svc.example/launcher/");
}

}  // namespace
}  // namespace morvane::launcher
