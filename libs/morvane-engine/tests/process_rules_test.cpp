#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/process.h"

namespace morvane::sys {
namespace {

// The documented Windows rules for splitting a command line into argv: the
// program name runs to the next quotation mark when it starts with one, else
// to the first blank; then blanks separate arguments outside quotes; 2n
// backslashes before a quotation mark give n and the mark toggles quoting,
// 2n+1 give n and a literal mark; "" inside quotes is a literal mark; other
// backslashes are literal.
std::vector<std::string> split_windows_command_line(std::string_view s) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  std::string prog;
  // Backslashes have no special meaning in the program name, so the path is copied as it stands
  // and the next mark ends it even after a backslash.
  if (i < s.size() && s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') prog.push_back(s[i++]);
    // The name may also end with the input, when no closing mark was found; then there is nothing
    // to step over.
    if (i < s.size()) ++i;
  } else {
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') prog.push_back(s[i++]);
  }
  argv.push_back(prog);
  // The loop ends through the return below, after blanks are skipped. Trailing blanks therefore
  // add no empty argument.
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) return argv;
    std::string arg;
    // Quoting starts afresh for each argument. An argument written as "" toggles on and off again,
    // and the empty string is still pushed, so empty arguments survive.
    bool quoted = false;
    while (i < s.size()) {
      char c = s[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t n = 0;
        while (i < s.size() && s[i] == '\\') ++n, ++i;
        if (i < s.size() && s[i] == '"') {
          // With an even count the mark is left in place for the next pass, which treats it as a
          // toggle. Two backslashes and a mark give one backslash and a toggle; three give one
          // backslash and a literal mark, consumed here.
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        // This must come before the toggle, or a doubled mark inside quotes would close and reopen
        // them and the literal mark would be lost.
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    argv.push_back(arg);
  }
}

TEST(WindowsCommandLineTest, QuotingTable) {
  struct Case {
    const char* arg;
    const char* quoted;  // windows_quote_arg: quotes only when needed
    const char* always;  // windows_quoted
  };
  const Case cases[] = {
      {"plain", "plain", "\"plain\""},
      {"", "\"\"", "\"\""},
      {"a b", "\"a b\"", "\"a b\""},
      {"tab\there", "\"tab\there\"", "\"tab\there\""},
      // No quotes needed: backslashes stay as they are; inside quotes a trailing run doubles.
      {"C:\\Games\\", "C:\\Games\\", "\"C:\\Games\\\\\""},
      {"C:\\My Games\\", "\"C:\\My Games\\\\\"", "\"C:\\My Games\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
      {"q\"uote", "\"q\\\"uote\"", "\"q\\\"uote\""},
      {"a\\\"b", "\"a\\\\\\\"b\"", "\"a\\\\\\\"b\""},
      {"\\\\server\\share", "\\\\server\\share", "\"\\\\server\\share\""},
      {"/S", "/S", "\"/S\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_quote_arg(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(windows_quoted(c.arg), c.always) << c.arg;
  }
}

TEST(WindowsCommandLineTest, RoundTripThroughArgvRules) {
  const std::string program = "\\\\?\\C:\\Games\\Morvane Online\\Game\\VARGA_FIELD.exe";
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"", "", ""},
      {"-windowed", "-connect=10.0.0.5:7777"},
      {"with space", "trailing\\", "trailing space\\", "two\\\\", "\\"},
      {"\"", "\"\"", "\\\"", "a\\\\\"b", "end\\\\\\"},
      {"-name=Игрок Один", "Сервер: \"Европа\"", "日本語"},
      {"tab\tand\nnewline", "\v"},
      {"-auth=eyJhbGciOi.J9-_x", "-log=C:\\logs\\"},
  };
  for (const auto& args : lists) {
    auto line = windows_command_line(program, args);
    std::vector<std::string> want = {program};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(split_windows_command_line(line), want) << line;
    // Every argument quoted, as the update installer's parameters may be.
    std::string always = "\"" + program + "\"";
    for (const auto& a : args) always += " " + windows_quoted(a);
    EXPECT_EQ(split_windows_command_line(always), want) << always;
  }
}

TEST(GameProcessNameTest, Names) {
  struct Case {
    const char* name;
    bool game;
    bool steam;
  };
  // The game rows match on the start of the name in any letter case, with or without an extension,
  // so a shipping build counts and a leading x does not. The other column needs the whole name
  // with its extension: "steam" and "steam.exe.old" both fail.
  const Case cases[] = {
      {"VARGA_FIELD.exe", true, false},
      {"Varga_Field-Win64-Shipping.exe", true, false},
      {"varga_field", true, false},
      {"varga_fiel.exe", false, false},
      {"xvarga_field.exe", false, false},
      {"steam.exe", false, true},
      {"STEAM.EXE", false, true},
      {"Steam.exe", false, true},
      {"steam.exe.old", false, false},
      {"steamwebhelper.exe", false, false},
      {"steam", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_game_process_name(c.name), c.game) << c.name;
    EXPECT_EQ(is_steam_process_name(c.name), c.steam) << c.name;
  }
}

TEST(GameProcessNameTest, SelectAsksOnlyAboutGameNamesAndSkipsUnqueryable) {
  const std::vector<ProcessEntry> entries = {
      {"explorer.exe", 4},     {"VARGA_FIELD.exe", 10}, {"varga_field.exe", 11},
      {"Varga_Field.exe", 12}, {"notepad.exe", 13},     {"varga_field.exe", 14},
  };
  const std::map<std::uint32_t, std::string> paths = {
      {4, "c:\\in\\explorer.exe"},  // in the folder but not the game
      {10, "c:\\in\\bin\\VARGA_FIELD.exe"}, {11, "c:\\elsewhere\\varga_field.exe"},
      {13, "c:\\in\\notepad.exe"},          {14, "c:\\in\\varga_field.exe"},
      // 12: the process cannot be opened or queried
  };
  // Records which processes the selection looks up, to show that the name filter runs before the
  // path query. Process 4 has a path inside the folder but must never be asked about.
  std::vector<std::uint32_t> asked;
  auto got = select_game_processes(
      entries,
      [&](std::uint32_t pid) -> std::optional<std::string> {
        asked.push_back(pid);
        auto it = paths.find(pid);
        if (it == paths.end()) return std::nullopt;
        return it->second;
      },
      [](std::string_view p) { return p.substr(0, 6) == "c:\\in\\"; });
  // Of the four asked about, 11 lies elsewhere and 12 yields no path, so 10 and 14 remain, in the
  // order of the entries. A failed query drops that process and does not stop the scan.
  EXPECT_EQ(got, (std::vector<std::uint32_t>{10, 14}));
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{10, 11, 12, 14}));
}

TEST(FolderPrefixTest, Windows) {
  struct Case {
    const char* long_path;
    const char* prefix;
  };
  // A prefix is lower case, also beyond ASCII, has lost the extended-length marker and ends in
  // exactly one backslash however many the input had. The UNC form turns back into a path with two
  // leading backslashes.
  const Case cases[] = {
      {"\\\\?\\C:\\Games\\Morvane", "c:\\games\\morvane\\"},
      {"\\\\?\\C:\\Games\\Morvane\\", "c:\\games\\morvane\\"},
      {"\\\\?\\c:\\GAMES\\MORVANE\\\\", "c:\\games\\morvane\\"},
      {"\\\\?\\D:\\", "d:\\"},
      {"\\\\?\\C:\\Игры\\ÆON", "c:\\игры\\æon\\"},
      {"\\\\?\\UNC\\nas\\share\\Game", "\\\\nas\\share\\game\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_folder_prefix(c.long_path), c.prefix);

  // The folder as the player may write it: through its extended-length form, forward
  // slashes, a trailing separator and other letter case all name the same folder.
  for (const char* folder : {"C:\\Games\\Morvane", "C:/Games/Morvane", "c:\\GAMES\\morvane\\",
                             "C:/Games/Morvane/", "C:\\Games\\.\\Morvane\\x\\.."}) {
    // These folders are absolute, so the D: base must not show in the result. The last spelling
    // also needs its dot segments resolved: x\.. cancels out and leaves the Morvane folder.
    EXPECT_EQ(windows_folder_prefix(extended_length_path(folder, std::string("D:\\Work"))),
              "c:\\games\\morvane\\")
        << folder;
  }

  struct Image {
    const char* path;
    const char* prefix;
    bool inside;
  };
  // The image paths are raw, while the prefixes are already normalised. The closing backslash of
  // the prefix is what keeps Morvane2 and Game2 out, although their names begin with the folder's
  // name.
  const Image images[] = {
      {"C:\\Games\\Morvane\\VARGA_FIELD.exe", "c:\\games\\morvane\\", true},
      {"C:\\GAMES\\morvane\\Binaries\\Win64\\varga_field.exe", "c:\\games\\morvane\\", true},
      {"\\\\?\\C:\\Games\\Morvane\\varga_field.exe", "c:\\games\\morvane\\", true},
      {"C:\\Games\\Morvane2\\varga_field.exe", "c:\\games\\morvane\\", false},
      {"C:\\Games\\varga_field.exe", "c:\\games\\morvane\\", false},
      {"C:\\Игры\\ÆON\\varga_field.exe", "c:\\игры\\æon\\", true},
      {"\\\\NAS\\Share\\Game\\varga_field.exe", "\\\\nas\\share\\game\\", true},
      {"\\\\?\\UNC\\nas\\share\\Game\\bin\\varga_field.exe", "\\\\nas\\share\\game\\", true},
      {"\\\\nas\\share\\Game2\\varga_field.exe", "\\\\nas\\share\\game\\", false},
  };
  for (const Image& i : images)
    EXPECT_EQ(windows_image_in_folder(i.path, i.prefix), i.inside) << i.path;
}

TEST(FolderPrefixTest, Posix) {
  // Letter case is kept here, unlike in the Windows form. Repeated slashes at the end shrink to
  // one, and the root stays a single slash instead of becoming two.
  EXPECT_EQ(posix_folder_prefix("/home/p/Game"), "/home/p/Game/");
  EXPECT_EQ(posix_folder_prefix("/home/p/Game//"), "/home/p/Game/");
  EXPECT_EQ(posix_folder_prefix("/"), "/");
}

TEST(VcRuntimeTest, EitherKeyWithOne) {
  using Values = std::map<std::string, std::uint32_t>;
  struct Case {
    const char* name;
    Values values;  // key -> the DWORD stored under "Installed"
    bool want;
  };
  const std::string main(kVcRuntimeKey), wow(kVcRuntimeKeyWow);
  const Case cases[] = {
      {"neither key", {}, false},
      {"main key", {{main, 1}}, true},
      {"only the WOW6432Node key", {{wow, 1}}, true},
      {"main key says 0, WOW6432Node says 1", {{main, 0}, {wow, 1}}, true},
      {"both 0", {{main, 0}, {wow, 0}}, false},
      {"not exactly 1", {{main, 2}, {wow, 0xFFFFFFFF}}, false},
  };
  // A 0 under the main key does not settle the answer; the second key is still consulted. Values
  // such as 2 or 0xFFFFFFFF are not taken as true.
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    bool got = vc_runtime_installed([&](std::string_view key, std::string_view value) {
      asked.emplace_back(value);
      // The map is keyed by std::string and its default comparison cannot look up a string_view,
      // hence the copy.
      auto it = c.values.find(std::string(key));
      return it == c.values.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
    });
    EXPECT_EQ(got, c.want) << c.name;
    for (const auto& v : asked) EXPECT_EQ(v, "Installed");
  }
}

TEST(Utf16Test, Conversions) {
  // The emoji lies outside the basic plane, so it takes two UTF-16 units and four UTF-8 bytes,
  // which exercises surrogate pairs both ways.
  EXPECT_EQ(utf16_to_utf8(u"C:\\Игры\\😀.exe"), "C:\\Игры\\😀.exe");
  EXPECT_EQ(utf8_to_utf16("C:\\Игры\\😀.exe"), u"C:\\Игры\\😀.exe");
  // Unpaired surrogates, alone, at the end, or reversed.
  const char16_t lone_high[] = {u'a', 0xD83D, u'b', 0};
  // The arrays are built from single units, so each needs its own closing 0 to mark the end of the
  // text.
  const char16_t lone_low[] = {0xDE00, 0};
  const char16_t reversed[] = {0xDE00, 0xD83D, 0};
  EXPECT_EQ(utf16_to_utf8(lone_high), "a\uFFFDb");
  EXPECT_EQ(utf16_to_utf8(lone_low), "\uFFFD");
  // Each unpaired unit gives its own replacement character, so a reversed pair gives two and is
  // not reordered into a valid one.
  EXPECT_EQ(utf16_to_utf8(reversed), "\uFFFD\uFFFD");
  // Malformed UTF-8: stray continuation, truncated sequence, overlong form,
  // encoded surrogate.
  EXPECT_EQ(utf8_to_utf16("a\x80"
                          "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16("a\xD0"), u"a\uFFFD");
  // C0 can never begin a valid sequence and AF cannot stand alone, so each byte is replaced
  // separately. The encoded surrogate below gives three replacements for the same reason.
  EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  // E2 82 is a valid start of a three-byte sequence, so the cut-off part counts as one error, and
  // the x that interrupts it is kept.
  EXPECT_EQ(utf8_to_utf16("\xE2\x82x"), u"\uFFFDx");
}

}  // namespace
}  // namespace morvane::sys
