#include <gtest/gtest.h>

#include <string>

#include "morvane-launcher/update_feed.h"

namespace {

using namespace morvane::launcher;

// The feed's version against the running "0.3.2" (or another running version).
struct VersionRow {
  const char* feed_version;
  const char* running;
  bool newer;
  const char* shown;  // the version as read
};

const VersionRow kVersions[] = {
    {"0.3.2", "0.3.2", false, "0.3.2"},
    {"0.3.1", "0.3.2", false, "0.3.1"},
    {"0.2.9", "0.3.2", false, "0.2.9"},
    {"0.3.3", "0.3.2", true, "0.3.3"},
    {"v0.3.3", "0.3.2", true, "0.3.3"},
    {"vvv0.3.3", "0.3.2", true, "0.3.3"},
    {"0.3.3-beta", "0.3.2", true, "0.3.3-beta"},
    {"0.3.3-beta", "0.3.3", false, "0.3.3-beta"},
    {"0.3.3-beta.2", "0.3.3-beta.10", false, "0.3.3-beta.2"},
    {"0.3.3-rc.1", "0.3.3-beta.10", true, "0.3.3-rc.1"},
    {"0.10.0", "0.9.9", true, "0.10.0"},
    // Build metadata is the last tie-break: with it a version sorts after the same without.
    {"0.3.2+build.5", "0.3.2", true, "0.3.2+build.5"},
    {"0.3.2", "0.3.2+build.5", false, "0.3.2"},
    {"0.3.2+b", "0.3.2+a", true, "0.3.2+b"},
    {"0.3.2+a", "0.3.2+a", false, "0.3.2+a"},
};

class VersionTable : public ::testing::TestWithParam<VersionRow> {};

TEST_P(VersionTable, NewerOnlyWhenStrictlyGreater) {
  const auto& row = GetParam();
  auto feed = read_feed(std::string(R"({"version":")") + row.feed_version +
                        R"(","url":"https://x.test/a.exe","signature":"s"})");
  ASSERT_TRUE(feed.ok()) << feed.error();
  EXPECT_EQ(feed->version, row.shown);
  EXPECT_EQ(feed_is_newer(*feed, row.running), row.newer);
}

INSTANTIATE_TEST_SUITE_P(Rows, VersionTable, ::testing::ValuesIn(kVersions));

// A feed document: read, then the package chosen for this platform.
struct FeedRow {
  const char* name;
  const char* body;
  const char* error;  // of reading or choosing; empty: `url` is chosen
  const char* url = "";
};

const FeedRow kFeeds[] = {
    {"top_level", R"({"version":"0.3.3","url":"https://x.test/top.exe","signature":"s"})", "",
     "https://x.test/top.exe"},
    {"name_for_version", R"({"name":"v0.3.3","url":"https://x.test/top.exe","signature":"s"})", "",
     "https://x.test/top.exe"},
    {"nsis_key_first",
     R"({"version":"0.3.3","platforms":{"windows-x86_64":{"url":"https://x.test/plain.exe","signature":"a"},"windows-x86_64-nsis":{"url":"https://x.test/nsis.exe","signature":"b"}}})",
     "", "https://x.test/nsis.exe"},
    {"plain_key_only",
     R"({"version":"0.3.3","platforms":{"windows-x86_64":{"url":"https://x.test/plain.exe","signature":"a"}}})",
     "", "https://x.test/plain.exe"},
    {"platforms_win_over_top_level",
     R"({"version":"0.3.3","url":"https://x.test/top.exe","signature":"s","platforms":{"windows-x86_64":{"url":"https://x.test/plain.exe","signature":"a"}}})",
     "", "https://x.test/plain.exe"},
    {"other_keys_only",
     R"({"version":"0.3.3","url":"https://x.test/top.exe","signature":"s","platforms":{"linux-x86_64":{"url":"https://x.test/l","signature":"a"},"Windows-x86_64":{"url":"https://x.test/w","signature":"a"}}})",
     R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)"},
    {"no_url", R"({"version":"0.3.3","signature":"s"})",
     "the `url` field was not set on the updater response"},
    {"no_signature", R"({"version":"0.3.3","url":"https://x.test/top.exe"})",
     "the `signature` field was not set on the updater response"},
    {"no_url_nor_signature", R"({"version":"0.3.3","notes":"n"})",
     "the `url` field was not set on the updater response"},
    {"entry_without_signature",
     R"({"version":"0.3.3","platforms":{"linux-x86_64":{"url":"https://x.test/l"},"windows-x86_64":{"url":"https://x.test/w","signature":"a"}}})",
     "missing field `signature` at line 1 column 74"},
    {"entry_url_not_a_url",
     R"({"version":"0.3.3","platforms":{"windows-x86_64":{"url":"not a url","signature":"a"}}})",
     "invalid value: string \"not a url\", expected a URL: relative URL without a base at line "
     "1 column 68"},
    {"missing_version", R"({"url":"https://x.test/top.exe","signature":"s"})",
     "missing field `version` at line 1 column 48"},
    {"version_and_name",
     R"({"version":"0.3.3","name":"0.3.3","url":"https://x.test/a","signature":"s"})",
     "duplicate field `version` at line 1 column 27"},
    {"not_semver", R"({"version":"0.3","url":"https://x.test/a","signature":"s"})",
     "invalid value: string \"0.3\", expected a semantic version at line 1 column 17"},
    {"leading_zero", R"({"version":"0.03.3","url":"https://x.test/a","signature":"s"})",
     "invalid value: string \"0.03.3\", expected a semantic version at line 1 column 20"},
    {"V_upper_case", R"({"version":"V0.3.3","url":"https://x.test/a","signature":"s"})",
     "invalid value: string \"V0.3.3\", expected a semantic version at line 1 column 20"},
    {"pub_date_ok",
     R"({"version":"0.3.3","pub_date":"2026-12-19T10:00:00.123+03:00","url":"https://x.test/a","signature":"s"})",
     "", "https://x.test/a"},
    {"pub_date_bad",
     R"({"version":"0.3.3","pub_date":"2026-12-19 10:00","url":"https://x.test/a","signature":"s"})",
     "invalid value: string \"2026-12-19 10:00\", expected an RFC 3339 date and time at line 1 "
     "column 49"},
    {"notes_not_text", R"({"version":"0.3.3","notes":5,"url":"https://x.test/a","signature":"s"})",
     "invalid type: integer `5`, expected a string at line 1 column 28"},
    {"not_an_object", R"(["0.3.3"])",
     "invalid type: sequence, expected struct RemoteRelease at line 1 column 1"},
    {"not_json", "<html>", "expected value at line 1 column 1"},
    {"trailing", R"({"version":"0.3.3","url":"https://x.test/a","signature":"s"} x)",
     "trailing characters at line 1 column 62"},
};

class FeedTable : public ::testing::TestWithParam<FeedRow> {};

TEST_P(FeedTable, ReadsAndChoosesThePackage) {
  const auto& row = GetParam();
  auto feed = read_feed(row.body);
  UpdateResult<FeedPackage> package =
      feed ? choose_package(*feed) : UpdateResult<FeedPackage>(quillet::fail(feed.error()));
  if (*row.error == '\0') {
    ASSERT_TRUE(package.ok()) << package.error();
    EXPECT_EQ(package->url, row.url);
  } else {
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error(), row.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FeedTable, ::testing::ValuesIn(kFeeds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Feed, NotesAndDateAreKept) {
  auto feed = read_feed(
      R"({"version":"0.3.3","notes":"Исправления","pub_date":"2026-02-28T23:59:60Z","url":"https://x.test/a","signature":"s","extra":[1,{}]})");
  ASSERT_TRUE(feed.ok()) << feed.error();
  EXPECT_EQ(feed->notes, "Исправления");
  EXPECT_EQ(feed->pub_date, "2026-02-28T23:59:60Z");
  auto bare =
      read_feed(R"({"version":"0.3.3","notes":null,"url":"https://x.test/a","signature":"s"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->notes.has_value());
}

TEST(Rfc3339, FullDateAndTimeOnly) {
  for (const char* ok : {"2026-12-19T10:00:00Z", "2026-12-19t10:00:00z", "2024-02-29T00:00:00Z",
                         "2026-12-19T10:00:00.5-11:30", "2000-02-29T23:59:59+00:00"})
    EXPECT_TRUE(is_rfc3339(ok)) << ok;
  for (const char* bad :
       {"", "2026-12-19", "2026-12-19T10:00Z", "2026-12-19T10:00:00", "2026-12-19 10:00:00Z",
        "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
        "2026-12-19T24:00:00Z", "2026-12-19T10:60:00Z", "2026-12-19T10:00:61Z",
        "2026-12-19T10:00:00.Z", "2026-12-19T10:00:00+0300", "2026-12-19T10:00:00+24:00",
        "2026-12-19T10:00:00Zx", "26-12-19T10:00:00Z", "2026-12-00T10:00:00Z"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

TEST(Endpoint, PlaceholdersPlainAndPercentEncoded) {
  EXPECT_EQ(expand_endpoint(
                "https://u.test/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", "0.3.2"),
            "https://u.test/windows/x86_64/nsis/0.3.2");
  EXPECT_EQ(expand_endpoint(
                "https://u.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D",
                "0.3.2"),
            "https://u.test/windows-x86_64?v=0.3.2");
  EXPECT_EQ(expand_endpoint("https://u.test/launcher/app/latest.json", "0.3.2"),
            "https://u.test/launcher/app/latest.json");
}

}  // namespace
