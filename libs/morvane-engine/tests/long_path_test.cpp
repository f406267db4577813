#include <gtest/gtest.h>

#include <filesystem>

#include "morvane-engine/fsutil.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

TEST(ExtendedLengthPathTest, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> cwd;
    const char* want;
  };
  const std::optional<std::string> work = "D:\\Work";
  const Case cases[] = {
      {"C:/Games/X", work, R"(\\?\C:\Games\X)"},
      {R"(C:\Games\.\X\..\Y\)", work, R"(\\?\C:\Games\Y)"},
      {R"(C:\..\..)", work, R"(\\?\C:)"},
      {R"(C:\)", work, R"(\\?\C:)"},
      {R"(\\nas\share\Games)", work, R"(\\?\UNC\nas\share\Games)"},
      {"//nas/share/Games", work, R"(\\?\UNC\nas\share\Games)"},
      {R"(\\nas\share\..\..\x)", work, R"(\\?\UNC\nas\x)"},
      {R"(\\?\C:\Games\..\X)", work, R"(\\?\C:\Games\..\X)"},
      // Relative paths are joined onto the current folder first.
      {R"(Games\X)", work, R"(\\?\D:\Work\Games\X)"},
      {"../Other/./Y", work, R"(\\?\D:\Other\Y)"},
      {R"(\Games)", work, R"(\\?\D:\Games)"},
      {R"(\Games)", std::string(R"(\\nas\share\dir)"), R"(\\?\UNC\nas\share\Games)"},
      {"Games", std::string("C:\\"), R"(\\?\C:\Games)"},
      {R"(Games\X)", std::nullopt, R"(\\?\Games\X)"},
      // A drive-relative path names its own drive and is not joined.
      {"E:data", work, R"(\\?\E:data)"},
  };
  for (const Case& c : cases) EXPECT_EQ(extended_length_path(c.text, c.cwd), c.want) << c.text;
}

TEST(LongPathTest, AbsoluteAndNormalised) {
  EXPECT_EQ(long_path("/games/./x/../y/"), fs::path("/games/y"));
  EXPECT_EQ(long_path("//games//y"), fs::path("/games/y"));
  EXPECT_EQ(long_path("/.."), fs::path("/"));
  EXPECT_EQ(long_path("rel/dir"), (fs::current_path() / "rel/dir").lexically_normal());
}

TEST(LongPathTest, JoinRel) {
  EXPECT_EQ(join_rel(long_path("/games//root/"), "VARGA_FIELD/Content/data.pak"),
            fs::path("/games/root/VARGA_FIELD/Content/data.pak"));
  EXPECT_EQ(join_rel(long_path("/"), "a.txt"), fs::path("/a.txt"));
}

TEST(ServicePathsTest, Layout) {
  const fs::path root = "/games/root";
  EXPECT_EQ(service_dir(root), fs::path("/games/root/.morvane"));
  EXPECT_EQ(state_path(root), fs::path("/games/root/.morvane/state.json"));
  EXPECT_EQ(chunk_cache_dir(root), fs::path("/games/root/.morvane/cache"));
  EXPECT_EQ(manifests_dir(root), fs::path("/games/root/.morvane/manifests"));
  EXPECT_EQ(chunk_cache_path(root, "ab12"), fs::path("/games/root/.morvane/cache/ab12"));
  EXPECT_EQ(service_rel("state.json"), ".morvane/state.json");
  EXPECT_EQ(service_rel("cache", "ab12"), ".morvane/cache/ab12");
  EXPECT_EQ(cached_channel_path(root, "test"), fs::path("/games/root/.morvane/channel-test.json"));
}

TEST(TempWriteNameTest, Table) {
  struct Case {
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"state.json", "state.tmp-write"},
      {"channel-test.json", "channel-test.tmp-write"},
      {"channel-test.json.sig", "channel-test.json.tmp-write"},
      {"1.4.0.json", "1.4.0.tmp-write"},
      {"1.4.0.json.sig", "1.4.0.json.tmp-write"},
      {"name", "name.tmp-write"},
      {".hidden", ".hidden.tmp-write"},
      {"a.", "a.tmp-write"},
  };
  for (const Case& c : cases) EXPECT_EQ(temp_write_name(c.name), c.want) << c.name;
  EXPECT_EQ(temp_write_path("/r/.morvane/state.json"), fs::path("/r/.morvane/state.tmp-write"));
}

TEST(Utf8PathTest, RoundTrip) {
  const std::string text = "/игры/Морвейн/данные.pak";
  EXPECT_EQ(path_utf8(utf8_path(text)), text);
}

}  // namespace
}  // namespace morvane
