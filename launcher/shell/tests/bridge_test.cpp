// The bridge's message reader: nothing reaches the dispatcher or a shell
// operation unless it names one and carries an argument object.

#include <gtest/gtest.h>

#include <string>

#include "morvane-shell/bridge.h"

namespace morvane::launcher {
namespace {

// Feeds JSON text to the readers of the page bridge and checks what they accept, what they hand on
// and how they refuse. A message is read in two stages: the envelope gives kind, name and an
// argument text, and that text is later read by the reader for the operation. The remaining tests
// cover the way back, where answers are wrapped for the page, and the script that defines the
// bridge there.
struct Row {
  const char* text;
  bool ok;
  BridgeKind kind = BridgeKind::Command;
  // Name and args stay null in refused rows. The loop moves on before comparing them, so an
  // accepted row must set both.
  const char* name = nullptr;
  const char* args = nullptr;
};

TEST(BridgeMessage, ReaderTable) {
  // Accepted messages may have their keys in any order, carry unknown keys, or be an array in the
  // order kind, name, args. The argument text loses one level of escaping and is otherwise
  // untouched: " {} " keeps its spaces, and the folder path still has its doubled backslash
  // because the result is itself JSON.
  const Row rows[] = {
      {.text = R"({"kind":"command","name":"overview","args":"{}"})",
       .ok = true,
       .kind = BridgeKind::Command,
       .name = "overview",
       .args = "{}"},
      {.text = R"({"args":"{\"path\":\"C:\\\\Игры\"}","name":"check_folder","kind":"command"})",
       .ok = true,
       .kind = BridgeKind::Command,
       .name = "check_folder",
       .args = R"({"path":"C:\\Игры"})"},
      {.text = R"({"kind":"operation","name":"window.minimize","args":" {} ","extra":[1]})",
       .ok = true,
       .kind = BridgeKind::Operation,
       .name = "window.minimize",
       .args = " {} "},
      {.text = R"(["command","pause","{}"])",
       .ok = true,
       .kind = BridgeKind::Command,
       .name = "pause",
       .args = "{}"},
      // No name, an empty one, a name of the wrong type.
      {.text = R"({"kind":"command","args":"{}"})", .ok = false},
      {.text = R"({"kind":"command","name":"","args":"{}"})", .ok = false},
      {.text = R"({"kind":"command","name":7,"args":"{}"})", .ok = false},
      // Arguments that are not the text of one object.
      {.text = R"({"kind":"command","name":"overview"})", .ok = false},
      {.text = R"({"kind":"command","name":"overview","args":{}})", .ok = false},
      {.text = R"({"kind":"command","name":"overview","args":"[]"})", .ok = false},
      {.text = R"({"kind":"command","name":"overview","args":"null"})", .ok = false},
      {.text = R"({"kind":"command","name":"overview","args":"{} {}"})", .ok = false},
      {.text = R"({"kind":"command","name":"overview","args":"{\"a\":1,\"a\":2"})", .ok = false},
      {.text = R"({"kind":"command","name":"overview","args":""})", .ok = false},
      // Unknown kinds, keys twice, trailing bytes, not JSON at all.
      {.text = R"({"kind":"script","name":"x","args":"{}"})", .ok = false},
      {.text = R"({"kind":"command","kind":"command","name":"x","args":"{}"})", .ok = false},
      {.text = R"({"kind":"command","name":"x","args":"{}"} x)", .ok = false},
      {.text = "", .ok = false},
      {.text = "overview", .ok = false},
      {.text = R"("{\"kind\":\"command\"}")", .ok = false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto m = read_bridge_message(row.text);
    // Stops the test on a mismatch, since the lines below read either the error or the value and
    // only one of them exists.
    ASSERT_EQ(m.ok(), row.ok) << (m.ok() ? "" : m.error());
    if (!row.ok) {
      EXPECT_TRUE(m.error().starts_with("malformed bridge message: ")) << m.error();
      continue;
    }
    EXPECT_EQ(m->kind, row.kind);
    EXPECT_EQ(m->name, row.name);
    EXPECT_EQ(m->args, row.args);
  }
}

TEST(BridgeMessage, DeepArgumentsAreRefused) {
  // The brackets sit inside the args string, so the envelope around them is well formed and the
  // refusal has to come from checking the argument text.
  std::string deep(200, '[');
  std::string text = R"({"kind":"command","name":"x","args":"{\"a\":)" + deep + R"(\"}"})";
  EXPECT_FALSE(read_bridge_message(text).ok());
}

TEST(BridgeMessage, OperationArguments) {
  // The second argument says whether an id is required: false for listening, true for unlistening.
  // The same event without an id is accepted here and refused at the end of this group.
  auto listen = read_listen_args(R"({"event":"task-done"})", false);
  ASSERT_TRUE(listen.ok());
  EXPECT_EQ(listen->event, "task-done");
  auto unlisten = read_listen_args(R"({"event":"progress","id":3})", true);
  ASSERT_TRUE(unlisten.ok());
  EXPECT_EQ(unlisten->id, 3u);
  for (const char* bad : {R"({})", R"({"event":""})", R"({"event":1})", R"({"event":"x","id":-1})"})
    EXPECT_FALSE(read_listen_args(bad, true).ok()) << bad;
  EXPECT_FALSE(read_listen_args(R"({"event":"x"})", true).ok());

  // An explicit null counts as left out, so the kind falls back to Info. The text comes through
  // unchanged, with format signs and tags as plain characters.
  auto alert =
      read_dialog_args(R"({"text":"%s%n <b>x</b>","title":null,"kind":null,"confirm":false})");
  ASSERT_TRUE(alert.ok());
  EXPECT_EQ(alert->text, "%s%n <b>x</b>");
  EXPECT_EQ(alert->kind, DialogKind::Info);
  EXPECT_FALSE(alert->confirm);
  auto confirm =
      read_dialog_args(R"({"text":"Удалить?","title":"Morvane","kind":"warning","confirm":true})");
  ASSERT_TRUE(confirm.ok());
  EXPECT_EQ(confirm->title, "Morvane");
  EXPECT_EQ(confirm->kind, DialogKind::Warning);
  EXPECT_TRUE(confirm->confirm);
  // Text is required and must be a string. An unknown kind is refused, not turned into Info, and
  // confirm takes a real boolean only.
  for (const char* bad : {R"({})", R"({"text":1})", R"({"text":"x","kind":"fatal"})",
                          R"({"text":"x","confirm":"yes"})"})
    EXPECT_FALSE(read_dialog_args(bad).ok()) << bad;
}

// Values and errors are passed in as finished JSON and placed in the envelope unquoted, so callers
// must supply valid JSON. A refusal is plain text and gets quoted and escaped here, which is why
// the quote after x gains a backslash.
TEST(BridgeMessage, AnswerEnvelopes) {
  EXPECT_EQ(answer_value("null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(answer_value(R"({"a":[1]})"), R"({"ok":true,"value":{"a":[1]}})");
  EXPECT_EQ(answer_error(R"({"code":"E_BUSY","message":"x"})"),
            R"({"ok":false,"error":{"code":"E_BUSY","message":"x"}})");
  EXPECT_EQ(answer_refusal("command `x\"` not found"),
            R"({"ok":false,"error":"command `x\"` not found"})");
}

TEST(BridgeScript, DefinesTheBridgeAndItsDragRegion) {
  const std::string_view s = bridge_script();
  EXPECT_NE(s.find("'__morvane'"), std::string_view::npos);
  EXPECT_NE(s.find("data-morvane-drag-region"), std::string_view::npos);
  // A C++ raw string with this delimiter ends in exactly this text, so finding it would mean that
  // part of the literal's wrapping had ended up in the script.
  EXPECT_EQ(s.find(")MORVANE_BRIDGE"), std::string_view::npos);
}

}  // namespace
}  // namespace morvane::launcher
