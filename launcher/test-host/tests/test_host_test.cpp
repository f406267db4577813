// The test host over real loopback HTTP: the page and its policy, the bridge's
// commands and operations, events, scripted dialogs, and the requests it refuses.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "morvane-launcher/commands.h"
#include "morvane-shell/asset_store.h"
#include "morvane-shell/policy.h"
#include "temp_dir.h"
#include "test_host.h"

namespace morvane::launcher {
namespace {

// The status stays 0 when no response arrived; the headers are the raw lines, status line
// included.
struct Http {
  long status = 0;
  std::string body;
  std::string headers;
};

// Blocks until the transfer ends. A refusal such as 403 is still a completed transfer for libcurl,
// so callers check the status themselves, and only a transport failure trips the expectation in
// here.
Http request(const std::string& url, const std::string& method, const std::string& body,
             const std::vector<std::string>& headers) {
  Http out;
  CURL* c = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  // Keeps a proxy set in the environment from getting between the test and the loopback address.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data, so `body` has to live until the
    // transfer is done. The explicit size below spares it from measuring the text up to a zero
    // byte.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  // The plus turns the lambda into a plain function pointer, which a variadic call needs.
  // Returning less than s * n would make libcurl abort the transfer.
  auto append = +[](char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
  };
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &out.headers);
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK) << url;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  // Freed only after the transfer, because the handle refers to the list and does not copy it.
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return out;
}

// The host reads the settings of its data folder: a fresh one, so that no
// command here can reach an install folder of the machine's own settings.
struct FreshDataFolder {
  testing_support::TempDir dir;
  FreshDataFolder() {
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
  }
};

// GoogleTest builds a new fixture for each test, so event numbers, listeners, scripted answers and
// recorded lists start afresh every time.
class TestHostTest : public ::testing::Test {
 protected:
  // Has to stay above `host`: members are built in order, and the host loads its settings in its
  // constructor, when the environment must already point to the fresh folder.
  FreshDataFolder data;
  TestHost host{embedded_assets(), invoke_handler};

  // An empty `origin` stands for the host's own, the normal case of the page calling its own host.
  Http bridge(const std::string& message, const std::string& origin = "") {
    return request(host.url() + "/bridge", "POST", message,
                   {"X-Morvane-Token: " + host.token(),
                    "X-Morvane-Page-Origin: " + (origin.empty() ? host.url() : origin)});
  }
  Http control(const std::string& path, const std::string& method = "GET",
               const std::string& body = "") {
    return request(host.url() + path, method, body, {"X-Morvane-Token: " + host.token()});
  }
};

TEST_F(TestHostTest, ServesThePageUnderThePolicy) {
  Http page = request(host.url() + "/", "GET", "", {});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, embedded_assets().lookup("/index.html"));
  EXPECT_NE(page.headers.find("Content-Security-Policy: " +
                              page_policy(embedded_assets().policy_hashes("/index.html")) + "\r\n"),
            std::string::npos)
      << page.headers;
  Http missing = request(host.url() + "/assets/missing.webp", "GET", "", {});
  // An unknown path is answered with the start page, not with a 404.
  EXPECT_EQ(missing.body, page.body);
}

TEST_F(TestHostTest, RefusesOtherHostsOriginsAndCallersWithoutToken) {
  const std::string msg = R"({"kind":"command","name":"path_is_ascii","args":"{\"path\":\"a\"}"})";
  struct Row {
    std::string path, method;
    std::vector<std::string> headers;
  };
  const std::string token = "X-Morvane-Token: " + host.token();
  const Row rows[] = {
      {"/", "GET", {"Host: evil.example:1"}},
      {"/", "GET", {"Origin: http://evil.example"}},
      {"/bridge", "POST", {token, "Origin: http://localhost:" + std::to_string(host.port())}},
      {"/bridge", "POST", {}},
      {"/bridge", "POST", {"X-Morvane-Token: wrong"}},
      {"/record", "GET", {}},
      {"/events?after=0", "GET", {}},
      {"/script/confirm", "POST", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " " + (row.headers.empty() ? "" : row.headers.back()));
    EXPECT_EQ(request(host.url() + row.path, row.method, msg, row.headers).status, 403);
  }
  // The counterpart to the rows above: the same message passes with the token and the host's own
  // origin. Only the HTTP status is checked, as no page origin is sent along for the bridge.
  EXPECT_EQ(request(host.url() + "/bridge", "POST", msg, {token, "Origin: " + host.url()}).status,
            200);
}

TEST_F(TestHostTest, BridgeCommandsAndOperations) {
  struct Row {
    const char* message;
    const char* answer;
  };
  // The `args` value is JSON text inside a JSON string, hence the escaped quotes. In the last row
  // the message is 45 characters long, so column 45 in the expected error is its closing brace.
  const Row rows[] = {
      {R"({"kind":"command","name":"path_is_ascii","args":"{\"path\":\"abc\"}"})",
       R"({"ok":true,"value":true})"},
      {R"({"kind":"command","name":"path_is_ascii","args":"{\"path\":\"Игры\"}"})",
       R"({"ok":true,"value":false})"},
      {R"({"kind":"command","name":"nope","args":"{}"})",
       R"({"ok":false,"error":"command nope not found"})"},
      {R"({"kind":"command","name":"uninstall_game","args":"{\"withSaves\":false}"})",
       R"({"ok":false,"error":{"code":"E_NO_DIR","message":"папка не выбрана"}})"},
      {R"({"kind":"operation","name":"window.minimize","args":"{}"})",
       R"({"ok":true,"value":null})"},
      {R"({"kind":"operation","name":"window.set_title","args":"{}"})",
       R"({"ok":false,"error":"window.set_title not allowed"})"},
      {R"({"kind":"operation","name":"window.minimize"})",
       R"({"ok":false,"error":"malformed bridge message: missing field `args` at line 1 column 45"})"},
  };
  for (const Row& row : rows) {
    Http h = bridge(row.message);
    // A failed command is still a 200; the failure shows only in the envelope's "ok" field.
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, row.answer) << row.message;
  }
  // The same from a page of another origin.
  EXPECT_EQ(
      bridge(rows[0].message, "http://evil.example").body,
      R"({"ok":false,"error":"command path_is_ascii not allowed from origin http://evil.example"})");
  // Two rows name window.minimize, but the one without `args` is refused before it reaches the
  // window, so a single entry is recorded.
  EXPECT_EQ(control("/record").body, R"({"dialogs":[],"windows":["minimize"],"opened":[]})");
}

TEST_F(TestHostTest, EventsReachListenersOnly) {
  // Succeeds although it is dropped. It takes no number either, which is why the first stored
  // event below has number 1.
  ASSERT_TRUE(host.app().emit("progress", R"({"dropped":true})"));  // nobody listens yet
  EXPECT_EQ(
      bridge(R"({"kind":"operation","name":"event.listen","args":"{\"event\":\"progress\"}"})")
          .body,
      R"({"ok":true,"value":1})");
  ASSERT_TRUE(host.app().emit("progress", R"({"stage":"downloading"})"));
  EXPECT_EQ(control("/emit?event=progress", "POST", "[1, 2]").status, 200);
  // An unfinished JSON text is refused before it is emitted, so the list below ends at number 2.
  EXPECT_EQ(control("/emit?event=progress", "POST", "{").status, 400);
  // The space in "[1, 2]" survives because the payload is kept as text and not written anew.
  EXPECT_EQ(control("/events?after=0").body,
            R"([{"seq":1,"event":"progress","payload":"{\"stage\":\"downloading\"}"},)"
            R"({"seq":2,"event":"progress","payload":"[1, 2]"}])");
  EXPECT_EQ(control("/events?after=1").body,
            R"([{"seq":2,"event":"progress","payload":"[1, 2]"}])");
  bridge(
      R"({"kind":"operation","name":"event.unlisten","args":"{\"event\":\"progress\",\"id\":1}"})");
  // Dropped again after the unlisten; had it been stored, it would have taken number 3 and the
  // last expectation would fail.
  ASSERT_TRUE(host.app().emit("progress", "{}"));
  // A waiting poll wakes for the next event.
  auto waiting = std::async(std::launch::async, [&] { return control("/events?after=2").body; });
  bridge(R"({"kind":"operation","name":"event.listen","args":"{\"event\":\"game-exited\"}"})");
  ASSERT_TRUE(host.app().emit("game-exited", "null"));
  EXPECT_EQ(waiting.get(), R"([{"seq":3,"event":"game-exited","payload":"null"}])");
}

TEST_F(TestHostTest, ScriptedDialogsAndFolders) {
  const std::string confirm =
      R"({"kind":"operation","name":"dialog.message","args":"{\"text\":\"Удалить?\",\"kind\":\"warning\",\"confirm\":true}"})";
  // Queues one answer, which the first confirmation uses up; the second finds the queue empty.
  EXPECT_EQ(control("/script/confirm", "POST", "true").status, 200);
  EXPECT_EQ(bridge(confirm).body, R"({"ok":true,"value":true})");
  EXPECT_EQ(bridge(confirm).body, R"({"ok":true,"value":false})");  // nothing scripted: Cancel
  EXPECT_EQ(
      bridge(R"({"kind":"operation","name":"dialog.message","args":"{\"text\":\"x\"}"})").body,
      R"({"ok":true,"value":null})");
  // Both confirmations are recorded, whatever their answer was. The plain message shows the
  // defaults: an empty title, the kind "info" and no confirmation.
  EXPECT_EQ(control("/record").body,
            R"({"dialogs":[{"title":"","text":"Удалить?","kind":"warning","confirm":true},)"
            R"({"title":"","text":"Удалить?","kind":"warning","confirm":true},)"
            R"({"title":"","text":"x","kind":"info","confirm":false}],"windows":[],"opened":[]})");

  control("/script/folder", "POST", "/games/Морвейн");
  // An empty body scripts a cancelled pick and still takes a place in the queue.
  control("/script/folder", "POST", "");
  std::vector<std::optional<std::string>> picked;
  // The callback runs before pick_folder returns, so `picked` is complete after the loop. The
  // second pick meets the scripted cancel and the third an empty queue; both give no folder.
  for (int i = 0; i < 3; ++i) host.app().pick_folder([&](auto f) { picked.push_back(f); });
  EXPECT_EQ(picked, (std::vector<std::optional<std::string>>{"/games/Морвейн", std::nullopt,
                                                             std::nullopt}));
}

}  // namespace
}  // namespace morvane::launcher
