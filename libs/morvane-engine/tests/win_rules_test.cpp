// The Windows platform files' own rules, on every platform: what Wine cannot
// show (junctions, read-only targets, "\\?\" current folders) is shown here.

#include "../src/win_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "morvane-engine/process.h"

namespace morvane::sys {
namespace {

using Text = std::optional<std::string>;

TEST(WinCallPathTest, BareDrivesGetTheirSeparator) {
  struct Case {
    const char* path;
    const char* call;
  };
  const Case cases[] = {
      {R"(\\?\C:)", R"(\\?\C:\)"},
      {"d:", R"(d:\)"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\?\C:\Games)", R"(\\?\C:\Games)"},
      {R"(\\?\UNC\nas\share)", R"(\\?\UNC\nas\share)"},
      {R"(\\?\CC)", R"(\\?\CC)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_call_path<char>(c.path), c.call) << c.path;
  // The same rule on the UTF-16 text the Windows files pass.
  EXPECT_EQ(windows_call_path<char16_t>(u"\\\\?\\Z:"), u"\\\\?\\Z:\\");
}

// Each path's walk up, to the volume root and no further.
TEST(WinParentDirTest, WalkStopsAtTheVolumeRoot) {
  struct Case {
    const char* start;
    std::vector<std::string> walk;
  };
  const Case cases[] = {
      {R"(\\?\D:\Games\New\Deep)", {R"(\\?\D:\Games\New)", R"(\\?\D:\Games)", R"(\\?\D:\)"}},
      {R"(\\?\Q:\Games)", {R"(\\?\Q:\)"}},
      {R"(\\?\Q:)", {}},
      {R"(\\?\Q:\)", {}},
      {R"(\\?\C:\a\\b\)", {R"(\\?\C:\a)", R"(\\?\C:\)"}},
      {R"(\\?\UNC\nas\share\Games\X)", {R"(\\?\UNC\nas\share\Games)", R"(\\?\UNC\nas\share\)"}},
      {R"(\\?\UNC\nas\share)", {}},
      {R"(\\?\UNC\nas)", {}},
      {R"(\\?\Volume{1b3b}\Games)", {R"(\\?\Volume{1b3b}\)"}},
      {R"(C:\Games\X)", {R"(C:\Games)", R"(C:\)"}},
      {R"(\\nas\share\Games)", {R"(\\nas\share\)"}},
      {R"(Games\X)", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> walk;
    std::string p = c.start;
    while (auto up = windows_parent_dir<char>(p)) {
      walk.push_back(*up);
      p = *up;
      ASSERT_LT(walk.size(), 10u) << c.start;
    }
    EXPECT_EQ(walk, c.walk) << c.start;
  }
}

TEST(WinLongPathTest, RelativePathJoinsThePlainCurrentFolder) {
  struct Case {
    const char* text;
    Text cwd;
    const char* want;
  };
  const Case cases[] = {
      {R"(Games\X)", std::string(R"(\\?\C:\Work)"), R"(\\?\C:\Work\Games\X)"},
      {"Games", std::string(R"(\\?\UNC\nas\share\dir)"), R"(\\?\UNC\nas\share\dir\Games)"},
      {R"(\Games)", std::string(R"(\\?\UNC\nas\share\dir)"), R"(\\?\UNC\nas\share\Games)"},
      {"Games", std::string(R"(D:\Work)"), R"(\\?\D:\Work\Games)"},
      {R"(C:\Games)", std::string(R"(\\?\D:\Work)"), R"(\\?\C:\Games)"},
      {"Games", std::nullopt, R"(\\?\Games)"},
  };
  for (const Case& c : cases) EXPECT_EQ(windows_long_path(c.text, c.cwd), c.want) << c.text;
}

TEST(WinProcessDirTest, PlainFormWithSeparatorShortFormBeyondMaxPath) {
  const std::string long_name(300, 'a');
  // 259 characters with the separator: the longest current folder CreateProcessW takes.
  const std::string fits = R"(\\?\C:\)" + std::string(255, 'b');
  const std::string too_long = fits + "b";
  struct Case {
    std::string long_form;
    Text short_form;
    Text want;
  };
  const Case cases[] = {
      {R"(\\?\C:\Games\Morvane)", std::nullopt, std::string(R"(C:\Games\Morvane\)")},
      {R"(\\?\C:\)", std::nullopt, std::string(R"(C:\)")},
      {R"(\\?\UNC\nas\share\Game)", std::nullopt, std::string(R"(\\nas\share\Game\)")},
      {fits, std::nullopt, fits.substr(4) + "\\"},
      {fits + "\\", std::nullopt, fits.substr(4) + "\\"},
      {too_long, std::string(R"(\\?\C:\BBBB~1)"), std::string(R"(C:\BBBB~1\)")},
      {too_long, std::nullopt, std::nullopt},
      {R"(\\?\C:\)" + long_name, std::string(R"(\\?\C:\AAAAAA~1)"), std::string(R"(C:\AAAAAA~1\)")},
      // A short form that still does not fit gives nothing either.
      {R"(\\?\C:\)" + long_name, R"(\\?\C:\)" + long_name, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = windows_process_dir<char>(c.long_form, c.short_form);
    EXPECT_EQ(got, c.want) << c.long_form.size() << " " << c.long_form.substr(0, 24);
    if (got) {
      EXPECT_LE(got->size(), kWinMaxPath - 1);
      if (c.long_form == fits) {
        EXPECT_EQ(got->size(), 259u);
      }
    }
  }
}

TEST(WinLinkRuleTest, NameSurrogatesOnly) {
  struct Case {
    std::uint32_t attributes;
    std::uint32_t tag;
    bool link;
  };
  constexpr std::uint32_t kDir = 0x10;
  const Case cases[] = {
      {kDir | kWinAttrReparsePoint, 0xA0000003, true},   // junction (mount point)
      {kDir | kWinAttrReparsePoint, 0xA000000C, true},   // symbolic link to a folder
      {kWinAttrReparsePoint, 0xA000000C, true},          // symbolic link to a file
      {kWinAttrReparsePoint, 0x80000013, false},         // deduplicated file
      {kDir | kWinAttrReparsePoint, 0x9000601A, false},  // cloud placeholder folder
      {kDir, 0xA0000003, false},                         // a stale tag without the attribute
      {kDir | kWinAttrReparsePoint, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows_is_link(c.attributes, c.tag), c.link) << std::hex << c.tag;
}

// A file that refuses the change while it is read-only, or for another reason.
struct FakeFile {
  std::optional<std::uint32_t> attributes = kWinAttrReadOnly | 0x20;
  std::uint32_t refusal_when_writable = 0;  // what the change answers once writable
  bool can_set = true;
  int attempts = 0;
  std::vector<std::uint32_t> sets;

  ReadOnlyOps ops() {
    return {
        [this]() -> std::uint32_t {
          ++attempts;
          if (attributes && (*attributes & kWinAttrReadOnly)) return kWinErrorAccessDenied;
          return refusal_when_writable;
        },
        [this] { return attributes; },
        [this](std::uint32_t a) {
          sets.push_back(a);
          if (!can_set) return false;
          attributes = a;
          return true;
        },
    };
  }
};

TEST(WinReadOnlyTest, ClearedAndRetriedOnceRestoredOnFailure) {
  {
    FakeFile f;
    EXPECT_EQ(retry_without_read_only(f.ops()), 0u);
    EXPECT_EQ(f.attempts, 2);
    EXPECT_EQ(f.sets, std::vector<std::uint32_t>{0x20});
  }
  {
    // Writable now, yet held by another program: the refusal stays, the attribute comes back.
    FakeFile f;
    f.refusal_when_writable = 32;
    EXPECT_EQ(retry_without_read_only(f.ops()), 32u);
    EXPECT_EQ(f.sets, (std::vector<std::uint32_t>{0x20, kWinAttrReadOnly | 0x20}));
    EXPECT_EQ(f.attributes, kWinAttrReadOnly | 0x20);
  }
  {
    // Access denied without the attribute is left to the lock retry.
    FakeFile f;
    f.attributes = 0x20;
    f.refusal_when_writable = kWinErrorAccessDenied;
    EXPECT_EQ(retry_without_read_only(f.ops()), kWinErrorAccessDenied);
    EXPECT_EQ(f.attempts, 1);
    EXPECT_TRUE(f.sets.empty());
  }
  {
    FakeFile f;
    f.can_set = false;
    EXPECT_EQ(retry_without_read_only(f.ops()), kWinErrorAccessDenied);
    EXPECT_EQ(f.attempts, 1);
  }
  {
    // The file vanished in between: nothing to clear.
    FakeFile f;
    f.attributes = std::nullopt;
    f.refusal_when_writable = kWinErrorAccessDenied;
    EXPECT_EQ(retry_without_read_only(f.ops()), kWinErrorAccessDenied);
    EXPECT_TRUE(f.sets.empty());
  }
}

TEST(WinFolderPrefixesTest, WrittenAndFinalForms) {
  struct Case {
    const char* long_path;
    Text final_path;
    std::vector<std::string> prefixes;
  };
  const Case cases[] = {
      {R"(\\?\C:\Games\Morvane)", std::string(R"(\\?\C:\Games\Morvane)"), {R"(c:\games\morvane\)"}},
      {R"(\\?\C:\Games\Morvane)", std::nullopt, {R"(c:\games\morvane\)"}},
      // A junction, an 8.3 name, a SUBST drive, a mapped drive.
      {R"(\\?\C:\Games\Morvane)",
       std::string(R"(\\?\D:\Library\Morvane)"),
       {R"(c:\games\morvane\)", R"(d:\library\morvane\)"}},
      {R"(\\?\C:\PROGRA~1\Morvane)",
       std::string(R"(\\?\C:\Program Files\Morvane)"),
       {R"(c:\progra~1\morvane\)", R"(c:\program files\morvane\)"}},
      {R"(\\?\S:\Morvane)",
       std::string(R"(\\?\C:\Games\Morvane)"),
       {R"(s:\morvane\)", R"(c:\games\morvane\)"}},
      {R"(\\?\M:\Morvane)",
       std::string(R"(\\?\UNC\nas\share\Morvane)"),
       {R"(m:\morvane\)", R"(\\nas\share\morvane\)"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(windows_folder_prefixes(c.long_path, c.final_path), c.prefixes) << c.long_path;
  const auto prefixes =
      windows_folder_prefixes(R"(\\?\S:\Morvane)", std::string(R"(\\?\C:\Games\Morvane)"));
  EXPECT_TRUE(windows_image_in_folder(R"(C:\Games\Morvane\Bin\VARGA_FIELD.exe)", prefixes[1]));
  EXPECT_FALSE(windows_image_in_folder(R"(C:\Games\Morvane2\VARGA_FIELD.exe)", prefixes[1]));
}

}  // namespace
}  // namespace morvane::sys
