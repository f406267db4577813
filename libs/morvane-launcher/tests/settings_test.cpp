// The settings record: its reading rules, its two written forms, the settings
// file with its overrides, and the data folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "morvane-launcher/settings.h"
#include "temp_dir.h"

namespace morvane::launcher {
namespace {

using testing_support::TempDir;

// Builds an expected record by changing a default one, so a row states the fields its document
// sets and still checks that the others keep their defaults.
Settings with(std::function<void(Settings&)> f) {
  Settings s;
  f(s);
  return s;
}

// Accepted documents and the record each gives.
struct ReadRow {
  const char* text;
  Settings expected;
};

// Array documents are read by position: schema, install_dir, install_dirs, channel,
// speed_limit_kbps, language, profile, base_url. Keys match by exact case, so "Channel" and
// "Language" count as unknown and the wrong type of the 5 does not matter.
TEST(SettingsReader, AcceptsObjectsArraysAndSkipsWhatItDoesNotKnow) {
  const ReadRow rows[] = {
      {"{}", Settings{}},
      {"[]", Settings{}},
      {" \t\r\n{}\n\n  ", Settings{}},
      {R"({"channel":"beta"})", with([](Settings& s) { s.channel = "beta"; })},
      {R"({"install_dir":"D:\\Games\\M"})",
       with([](Settings& s) { s.install_dir = "D:\\Games\\M"; })},
      {R"({"install_dir":null,"base_url":null})", Settings{}},
      {R"({"schema":4294967295,"speed_limit_kbps":18446744073709551615})", with([](Settings& s) {
         // The largest values the two unsigned fields hold; one more in either, 4294967296 or
         // 18446744073709551616, is refused in the next test.
         s.schema = 4294967295u;
         s.speed_limit_kbps = 18446744073709551615ull;
       })},
      {R"({"Channel":"x","Language":5,"other":{"a":[null]},"profile":""})",
       with([](Settings& s) { s.profile = ""; })},
      {R"({"install_dirs":["b","","b"],"language":"en","base_url":""})", with([](Settings& s) {
         // Order, duplicates and empty entries of the list are kept. An empty base_url is a set
         // value, unlike null, which leaves the field unset.
         s.install_dirs = {"b", "", "b"};
         s.language = "en";
         s.base_url = "";
       })},
      {R"([7,"C:\\G",["a"]])", with([](Settings& s) {
         // A short array leaves the fields past its end at their defaults: three values set
         // schema, install_dir and install_dirs, and the channel stays "test".
         s.schema = 7;
         s.install_dir = "C:\\G";
         s.install_dirs = {"a"};
       })},
      {R"([2,null,[],"rc",5])", with([](Settings& s) {
         // The null in second place leaves install_dir unset but still takes up a position, so
         // "rc" lands in channel and 5 in speed_limit_kbps.
         s.schema = 2;
         s.channel = "rc";
         s.speed_limit_kbps = 5;
       })},
      {R"([1,null,[],"test",0,"ru","vps","https://h/"])",
       with([](Settings& s) { s.base_url = "https://h/"; })},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = parse_settings(row.text);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_EQ(got.value(), row.expected);
  }
}

// Refused documents and the reader's text for each: a refused save shows the page this
// text, so it must name what broke the rule.
struct RefusalRow {
  const char* text;
  const char* message;
};

TEST(SettingsReader, RefusesEveryBrokenRuleAsAWhole) {
  const RefusalRow rows[] = {
      {.text = "", .message = "EOF while parsing a value at line 1 column 0"},
      {.text = "null",
       .message = "invalid type: null, expected struct Settings at line 1 column 1"},
      {.text = "\"settings\"",
       .message = "invalid type: string \"settings\", expected struct Settings at line 1 column 1"},
      {.text = "5",
       .message = "invalid type: integer `5`, expected struct Settings at line 1 column 1"},
      {.text = "\xEF\xBB\xBF{}",  // byte-order mark
       .message = "expected value at line 1 column 1"},
      {.text = "{} x", .message = "trailing characters at line 1 column 4"},
      {.text = "{}{}", .message = "trailing characters at line 1 column 3"},
      {.text = "{\"channel\":\"a\",}", .message = "trailing comma at line 1 column 16"},
      {.text = "{/*c*/}", .message = "key must be a string at line 1 column 2"},
      {.text = "{\"channel\":\"\xC3\"}",  // not UTF-8
       .message = "invalid unicode code point at line 1 column 13"},
      {.text = R"({"channel":"\ud800"})",
       .message = "lone leading surrogate in hex escape at line 1 column 19"},
      {.text = R"({"channel":null,"profile":"x"})",
       .message = "invalid type: null, expected a string at line 1 column 12"},
      {.text = R"({"language":"ru","language":"en"})",
       .message = "duplicate field `language` at line 1 column 29"},
      {.text = R"({"speed_limit_kbps":-1})",
       .message = "invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {.text = R"({"speed_limit_kbps":1.5})",
       .message = "invalid type: floating point `1.5`, expected u64 at line 1 column 24"},
      {.text = R"({"speed_limit_kbps":1.0})",
       .message = "invalid type: floating point `1.0`, expected u64 at line 1 column 24"},
      {.text = R"({"speed_limit_kbps":1e2})",
       .message = "invalid type: floating point `1e2`, expected u64 at line 1 column 24"},
      {.text = R"({"speed_limit_kbps":18446744073709551616})",
       .message =
           "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 21"},
      {.text = R"({"schema":4294967296})",
       .message = "invalid value: integer `4294967296`, expected u32 at line 1 column 11"},
      {.text = R"({"schema":null})",
       .message = "invalid type: null, expected u32 at line 1 column 11"},
      {.text = R"({"schema":"1"})",
       .message = "invalid type: string \"1\", expected u32 at line 1 column 11"},
      {.text = R"({"install_dirs":null})",
       .message = "invalid type: null, expected a sequence at line 1 column 17"},
      {.text = R"({"install_dirs":["a",null]})",
       .message = "invalid type: null, expected a string at line 1 column 22"},
      {.text = R"({"install_dirs":"a"})",
       .message = "invalid type: string \"a\", expected a sequence at line 1 column 17"},
      {.text = R"({"install_dir":5})",
       .message = "invalid type: integer `5`, expected a string at line 1 column 16"},
      {.text = R"({"base_url":false})",
       .message = "invalid type: boolean `false`, expected a string at line 1 column 13"},
      {.text = R"({"language":null})",
       .message = "invalid type: null, expected a string at line 1 column 13"},
      {.text = R"({"profile":["vps"]})",
       .message = "invalid type: sequence, expected a string at line 1 column 12"},
      {.text = R"([1,null,[],"test",0,"ru","vps",null,0])",  // nine values
       .message = "invalid length 9, expected fewer elements in array at line 1 column 38"},
      {.text = R"([null])", .message = "invalid type: null, expected u32 at line 1 column 2"},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = parse_settings(row.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), row.message);
  }
}

TEST(SettingsWriter, WritesTheNineLineDefaultFileAndTheCompactForm) {
  // An unset install_dir is written as null, while an unset base_url has no line at all. No
  // newline follows the closing brace.
  EXPECT_EQ(settings_file_text(Settings{}),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"install_dir\": null,\n"
            "  \"install_dirs\": [],\n"
            "  \"channel\": \"test\",\n"
            "  \"speed_limit_kbps\": 0,\n"
            "  \"language\": \"ru\",\n"
            "  \"profile\": \"vps\"\n"
            "}");
  Settings s;
  s.install_dir = "C:\\Игры\\M";
  s.install_dirs = {"C:\\Игры\\M", "a/b\x1f\""};
  s.base_url = "https://h/launcher/";
  EXPECT_EQ(settings_file_text(s),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"install_dir\": \"C:\\\\Игры\\\\M\",\n"
            "  \"install_dirs\": [\n"
            "    \"C:\\\\Игры\\\\M\",\n"
            "    \"a/b\\u001f\\\"\"\n"
            "  ],\n"
            "  \"channel\": \"test\",\n"
            "  \"speed_limit_kbps\": 0,\n"
            "  \"language\": \"ru\",\n"
            "  \"profile\": \"vps\",\n"
            "  \"base_url\": \"https://h/launcher/\"\n"
            "}");
  EXPECT_EQ(settings_compact(s),
            R"({"schema":1,"install_dir":"C:\\Игры\\M","install_dirs":["C:\\Игры\\M",)"
            R"("a/b\u001f\""],"channel":"test","speed_limit_kbps":0,"language":"ru",)"
            R"("profile":"vps","base_url":"https://h/launcher/"})");
}

TEST(SettingsWriter, BothFormsReadBackEqual) {
  Settings s;
  s.schema = 4294967295u;
  // A set but empty folder must come back as "" and not as unset, so it has to be written as ""
  // and not as null.
  s.install_dir = "";
  s.install_dirs = {"", "x", "x", "\t\n\\"};
  s.channel = "бета";
  s.speed_limit_kbps = 18446744073709551615ull;
  s.language = "en";
  s.profile = "";
  for (const Settings& r : {s, Settings{}}) {
    EXPECT_EQ(parse_settings(settings_file_text(r)).value(), r);
    EXPECT_EQ(parse_settings(settings_compact(r)).value(), r);
  }
}

// A fixed environment over a temporary data folder.
struct FakeEnv {
  TempDir dir;
  std::map<std::string, std::string> vars;
  // Names a folder inside the temporary one without creating it, so a test can tell whether the
  // code under test made it.
  FakeEnv() { vars["XDG_DATA_HOME"] = (dir / "data").string(); }
  EnvLookup lookup() {
    // The returned function refers to this object, so it must not outlive it, and variables added
    // after the call are seen too. A missing variable gives nullopt and one set to the empty
    // string gives ""; the override rules depend on that difference.
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

TEST(LoadSettings, FileThenOverrides) {
  struct Row {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::map<std::string, std::string> env;
    Settings expected;
  };
  const Row rows[] = {
      {"no file", std::nullopt, {}, Settings{}},
      {"no file, channel override",
       std::nullopt,
       {{"MORVANE_CHANNEL", "rc"}},
       with([](Settings& s) { s.channel = "rc"; })},
      {"a file", R"({"profile":"lan","base_url":"https://a/"})", {}, with([](Settings& s) {
         s.profile = "lan";
         s.base_url = "https://a/";
       })},
      {"an invalid file gives every default",
       R"({"profile":"lan","channel":null})",
       {},
       Settings{}},
      {"an empty base URL override is a base URL",
       R"({"base_url":"https://a/"})",
       {{"MORVANE_BASE_URL", ""}},
       with([](Settings& s) { s.base_url = ""; })},
      {"both overrides over an invalid file",
       "\xEF\xBB\xBF{}",
       {{"MORVANE_BASE_URL", "https://b/"}, {"MORVANE_CHANNEL", ""}},
       with([](Settings& s) {
         // A refused file costs only its own values: the overrides still apply on top of the
         // defaults, and an empty MORVANE_CHANNEL replaces "test" with "".
         s.base_url = "https://b/";
         s.channel = "";
       })},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeEnv env;
    for (const auto& [k, v] : row.env) env.vars[k] = v;
    // This path repeats by hand what settings_path builds from XDG_DATA_HOME; if the two part, the
    // rows with a valid file get defaults and fail.
    if (row.file) env.dir.write("data/MorvaneLauncher/settings.json", *row.file);
    EXPECT_EQ(load_settings(env.lookup()), row.expected);
    // Loading creates nothing.
    if (!row.file) {
      EXPECT_FALSE(std::filesystem::exists(env.dir / "data"));
    }
  }
}

TEST(WriteSettings, ReplacesTheFileThroughItsTemporarySibling) {
  FakeEnv env;
  auto file = settings_path(env.lookup());
  Settings s;
  s.install_dir = "/g";
  // The result tests true on failure, so false here means the file was written.
  ASSERT_FALSE(write_settings(s, file));
  EXPECT_EQ(TempDir::read(file), settings_file_text(s));
  EXPECT_FALSE(std::filesystem::exists(file.parent_path() / "settings.tmp"));
  EXPECT_EQ(load_settings(env.lookup()), s);

  // A folder in the way of the rename: the old file stays, the temporary one too.
  std::filesystem::create_directories(file.parent_path() / "blocked" / "settings.json" / "x");
  // The target is itself a non-empty folder, so the temporary file can be written next to it but
  // cannot be renamed over it.
  auto blocked = file.parent_path() / "blocked" / "settings.json";
  EXPECT_TRUE(write_settings(s, blocked));
  EXPECT_TRUE(std::filesystem::exists(file.parent_path() / "blocked" / "settings.tmp"));
}

TEST(DataFolder, UsesTheUsersOwnDataFolderNeverASharedOne) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string data, game;
  };
  // An absolute XDG_DATA_HOME wins; otherwise the base is HOME plus .local/share. The last row
  // also sets LOCALAPPDATA, which must have no effect here.
  const Row rows[] = {
      {{{"XDG_DATA_HOME", "/x/share"}, {"HOME", "/home/p"}},
       "/x/share/MorvaneLauncher",
       "/x/share/MorvaneOnline/Game"},
      {{{"HOME", "/home/p"}},
       "/home/p/.local/share/MorvaneLauncher",
       "/home/p/.local/share/MorvaneOnline/Game"},
      // A relative or empty XDG_DATA_HOME is ignored, as the base directory rules say.
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/p"}},
       "/home/p/.local/share/MorvaneLauncher",
       "/home/p/.local/share/MorvaneOnline/Game"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/p"}, {"LOCALAPPDATA", "/tmp"}},
       "/home/p/.local/share/MorvaneLauncher",
       "/home/p/.local/share/MorvaneOnline/Game"},
  };
  for (const auto& row : rows) {
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = row.env.find(name);
      if (it == row.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(app_data_dir(env).string(), row.data);
    EXPECT_EQ(settings_path(env).string(), row.data + "/settings.json");
    EXPECT_EQ(default_game_dir(env).string(), row.game);
  }
  // Without HOME the user database names the home folder; never the temporary folder.
  auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  // rfind with position 0 looks only at the start of the string, so it returns 0 exactly when the
  // path begins with /tmp.
  EXPECT_NE(app_data_dir(none).string().rfind("/tmp", 0), 0u);
}

TEST(DataFolder, FoldersAndFilesAreTheUsersAlone) {
  FakeEnv env;
  ::umask(0);  // the modes come from the code, not from a friendly umask
  auto file = settings_path(env.lookup());
  ASSERT_FALSE(write_settings(Settings{}, file));
  ::umask(022);
  auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 0777;
  };
  // Both folder levels made on the way are checked, the base folder and the launcher's folder in
  // it. With the mask at 0, a folder made with the usual 0777 would show up as 0777 here.
  EXPECT_EQ(mode(env.dir / "data"), 0700u);
  EXPECT_EQ(mode(file.parent_path()), 0700u);
  EXPECT_EQ(mode(file), 0600u);
}

}  // namespace
}  // namespace morvane::launcher
