#include <gtest/gtest.h>

#include "launcher_fixture.h"
#include "morvane-launcher/commands.h"

namespace {

using morvane::launcher::Reply;
using testing_support::FakeApp;
using testing_support::LauncherWorld;

TEST(CommandTable, HoldsTheSeventeenCommandsOnce) {
  auto table = morvane::launcher::command_table();
  ASSERT_EQ(table.size(), 17u);
  int inline_rows = 0;
  for (const auto& row : table) {
    // The lookup must return the address of this very row. If a name stood in the table twice, one
    // of its two rows would fail here.
    EXPECT_EQ(morvane::launcher::find_command(row.name), &row);
    inline_rows += row.mode == morvane::launcher::RunMode::Inline;
  }
  // A command moved to or from inline running changes this number, so the move has to be made here
  // as well.
  EXPECT_EQ(inline_rows, 7);
}

// The shell's own refusals: plain texts naming the command (and the argument).
struct RefusalRow {
  const char* name;
  const char* args;
  const char* text;
};

const RefusalRow kRefusals[] = {
    {"Overview", "{}", "command Overview not found"},
    {"overview ", "{}", "command overview  not found"},
    {" pause", "{}", "command  pause not found"},
    {"", "{}", "command  not found"},
    {"check_folder", "{}",
     "invalid args `path` for command `check_folder`: missing required key path"},
    {"check_folder", R"({"Path":"x"})",
     "invalid args `path` for command `check_folder`: missing required key path"},
    {"check_folder", R"({"path":5})",
     "invalid args `path` for command `check_folder`: invalid type: integer `5`, expected a "
     "string"},
    {"path_is_ascii", R"({"path":null})",
     "invalid args `path` for command `path_is_ascii`: invalid type: null, expected a string"},
    {"uninstall_game", "{}",
     "invalid args `withSaves` for command `uninstall_game`: missing required key withSaves"},
    {"uninstall_game", R"({"withSaves":"yes"})",
     "invalid args `withSaves` for command `uninstall_game`: invalid type: string \"yes\", "
     "expected "
     "a boolean"},
    {"save_settings", R"({"new":null})",
     "invalid args `new` for command `save_settings`: invalid type: null, expected struct "
     "Settings"},
    {"save_settings", R"({"new":{"channel":null}})",
     "invalid args `new` for command `save_settings`: invalid type: null, expected a string"},
    {"save_settings", R"({"new":[1,null,[],"a",0,"ru","vps",null,9]})",
     "invalid args `new` for command `save_settings`: invalid length 9, expected fewer elements "
     "in array"},
    {"account_register", R"({"email":"a","password":"b"})",
     "invalid args `displayName` for command `account_register`: missing required key "
     "displayName"},
    {"start_task", "null",
     "invalid args `kind` for command `start_task`: invalid type: null, "
     "expected a map"},
};

TEST(Dispatch, RefusesUnknownNamesAndMalformedArguments) {
  LauncherWorld world;
  auto state = world.state();
  FakeApp app(state);
  // All rows share one app and state, so a refusal must leave nothing behind that alters the next
  // call.
  for (const auto& row : kRefusals) {
    SCOPED_TRACE(std::string(row.name) + " " + row.args);
    auto reply = app.call(row.name, row.args);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, Reply::Kind::Rejected);
    EXPECT_EQ(reply->text, row.text);
  }
  // Nothing ran: no settings file was written.
  EXPECT_FALSE(std::filesystem::exists(world.data_dir() / "settings.json"));
}

TEST(Dispatch, ExtraArgumentKeysAreIgnoredAndTheLastOfARepeatedKeyCounts) {
  LauncherWorld world;
  FakeApp app(world.state());
  // Had the first `path` counted, the letter ж would have made the answer false. The unknown key
  // is skipped whole, nested values included.
  auto reply = app.call("path_is_ascii", R"({"x":[1,{"y":null}],"path":"ж","path":"abc"})");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->kind, Reply::Kind::Value);
  EXPECT_EQ(reply->json, "true");
}

}  // namespace
