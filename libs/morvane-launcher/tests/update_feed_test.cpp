/*
 * Runs the feed's pure functions on literal documents, with no server, files or state shared
 * between tests. Two tables drive read_feed(): one passes the result to feed_is_newer() to compare
 * versions, the other to choose_package() to pick the download for this platform. Error texts are
 * compared in full, including line and column, so editing a document in a row can move the
 * expected column. The remaining tests cover the fields kept from a feed, the date check and the
 * placeholders in an endpoint.
 */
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
  // Leading lower-case "v" letters are gone here, while pre-release and build suffixes stay.
  const char* shown;  // the version as read
};

// Numeric parts compare as numbers: 0.10.0 is above 0.9.9, and "beta.2" is below "beta.10"
// although its text would sort after it. Words compare as text, so "rc" is above "beta". A
// pre-release is below its own release: 0.3.3-beta is not newer than 0.3.3, but it is newer than
// 0.3.2.
const VersionRow kVersions[] = {
    {.feed_version = "0.3.2", .running = "0.3.2", .newer = false, .shown = "0.3.2"},
    {.feed_version = "0.3.1", .running = "0.3.2", .newer = false, .shown = "0.3.1"},
    {.feed_version = "0.2.9", .running = "0.3.2", .newer = false, .shown = "0.2.9"},
    {.feed_version = "0.3.3", .running = "0.3.2", .newer = true, .shown = "0.3.3"},
    {.feed_version = "v0.3.3", .running = "0.3.2", .newer = true, .shown = "0.3.3"},
    {.feed_version = "vvv0.3.3", .running = "0.3.2", .newer = true, .shown = "0.3.3"},
    {.feed_version = "0.3.3-beta", .running = "0.3.2", .newer = true, .shown = "0.3.3-beta"},
    {.feed_version = "0.3.3-beta", .running = "0.3.3", .newer = false, .shown = "0.3.3-beta"},
    {.feed_version = "0.3.3-beta.2",
     .running = "0.3.3-beta.10",
     .newer = false,
     .shown = "0.3.3-beta.2"},
    {.feed_version = "0.3.3-rc.1",
     .running = "0.3.3-beta.10",
     .newer = true,
     .shown = "0.3.3-rc.1"},
    {.feed_version = "0.10.0", .running = "0.9.9", .newer = true, .shown = "0.10.0"},
    // Build metadata is the last tie-break: with it a version sorts after the same without.
    {.feed_version = "0.3.2+build.5", .running = "0.3.2", .newer = true, .shown = "0.3.2+build.5"},
    {.feed_version = "0.3.2", .running = "0.3.2+build.5", .newer = false, .shown = "0.3.2"},
    {.feed_version = "0.3.2+b", .running = "0.3.2+a", .newer = true, .shown = "0.3.2+b"},
    {.feed_version = "0.3.2+a", .running = "0.3.2+a", .newer = false, .shown = "0.3.2+a"},
};

class VersionTable : public ::testing::TestWithParam<VersionRow> {};

TEST_P(VersionTable, NewerOnlyWhenStrictlyGreater) {
  const auto& row = GetParam();
  // The version is pasted in unescaped. The URL and signature are there to make the document
  // complete; this test never chooses a package.
  auto feed = read_feed(std::string(R"({"version":")") + row.feed_version +
                        R"(","url":"https://x.test/a.exe","signature":"s"})");
  ASSERT_TRUE(feed.ok()) << feed.error();
  EXPECT_EQ(feed->version, row.shown);
  EXPECT_EQ(feed_is_newer(*feed, row.running), row.newer);
}

// No name function is given, so the tests are named by row index and inserting a row renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Rows, VersionTable, ::testing::ValuesIn(kVersions));

// A feed document: read, then the package chosen for this platform.
struct FeedRow {
  const char* name;
  const char* body;
  // A row sets either this or `url`; the one left at its default decides nothing.
  const char* error = "";  // of reading or choosing; empty: `url` is chosen
  const char* url = "";
};

// A text value that is refused is reported one column past its closing quote: in "not_semver" the
// value "0.3" fills columns 12 to 16 and the error is at 17. A `platforms` object hides the
// top-level package even when none of its keys fit, and its keys match with their case. Its
// entries are all read, so a broken linux entry fails a feed whose windows entry is good. `name`
// is another spelling of `version`, so having both is a duplicate.
const FeedRow kFeeds[] = {
    {.name = "top_level",
     .body = R"({"version":"0.3.3","url":"https://x.test/top.exe","signature":"s"})",
     .url = "https://x.test/top.exe"},
    {.name = "name_for_version",
     .body = R"({"name":"v0.3.3","url":"https://x.test/top.exe","signature":"s"})",
     .url = "https://x.test/top.exe"},
    {.name = "nsis_key_first",
     .body =
         R"({"version":"0.3.3","platforms":{"windows-x86_64":{"url":"https://x.test/plain.exe","signature":"a"},"windows-x86_64-nsis":{"url":"https://x.test/nsis.exe","signature":"b"}}})",
     .url = "https://x.test/nsis.exe"},
    {.name = "plain_key_only",
     .body =
         R"({"version":"0.3.3","platforms":{"windows-x86_64":{"url":"https://x.test/plain.exe","signature":"a"}}})",
     .url = "https://x.test/plain.exe"},
    {.name = "platforms_win_over_top_level",
     .body =
         R"({"version":"0.3.3","url":"https://x.test/top.exe","signature":"s","platforms":{"windows-x86_64":{"url":"https://x.test/plain.exe","signature":"a"}}})",
     .url = "https://x.test/plain.exe"},
    {.name = "other_keys_only",
     .body =
         R"({"version":"0.3.3","url":"https://x.test/top.exe","signature":"s","platforms":{"linux-x86_64":{"url":"https://x.test/l","signature":"a"},"Windows-x86_64":{"url":"https://x.test/w","signature":"a"}}})",
     .error =
         R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)"},
    {.name = "no_url",
     .body = R"({"version":"0.3.3","signature":"s"})",
     .error = "the `url` field was not set on the updater response"},
    {.name = "no_signature",
     .body = R"({"version":"0.3.3","url":"https://x.test/top.exe"})",
     .error = "the `signature` field was not set on the updater response"},
    {.name = "no_url_nor_signature",
     .body = R"({"version":"0.3.3","notes":"n"})",
     .error = "the `url` field was not set on the updater response"},
    {.name = "entry_without_signature",
     .body =
         R"({"version":"0.3.3","platforms":{"linux-x86_64":{"url":"https://x.test/l"},"windows-x86_64":{"url":"https://x.test/w","signature":"a"}}})",
     .error = "missing field `signature` at line 1 column 74"},
    {.name = "entry_url_not_a_url",
     .body =
         R"({"version":"0.3.3","platforms":{"windows-x86_64":{"url":"not a url","signature":"a"}}})",
     .error =
         "invalid value: string \"not a url\", expected a URL: relative URL without a base at line "
         "1 column 68"},
    {.name = "missing_version",
     .body = R"({"url":"https://x.test/top.exe","signature":"s"})",
     .error = "missing field `version` at line 1 column 48"},
    {.name = "version_and_name",
     .body = R"({"version":"0.3.3","name":"0.3.3","url":"https://x.test/a","signature":"s"})",
     .error = "duplicate field `version` at line 1 column 27"},
    {.name = "not_semver",
     .body = R"({"version":"0.3","url":"https://x.test/a","signature":"s"})",
     .error = "invalid value: string \"0.3\", expected a semantic version at line 1 column 17"},
    {.name = "leading_zero",
     .body = R"({"version":"0.03.3","url":"https://x.test/a","signature":"s"})",
     .error = "invalid value: string \"0.03.3\", expected a semantic version at line 1 column 20"},
    {.name = "V_upper_case",
     .body = R"({"version":"V0.3.3","url":"https://x.test/a","signature":"s"})",
     .error = "invalid value: string \"V0.3.3\", expected a semantic version at line 1 column 20"},
    {.name = "pub_date_ok",
     .body =
         R"({"version":"0.3.3","pub_date":"2026-12-19T10:00:00.123+03:00","url":"https://x.test/a","signature":"s"})",
     .url = "https://x.test/a"},
    {.name = "pub_date_bad",
     .body =
         R"({"version":"0.3.3","pub_date":"2026-12-19 10:00","url":"https://x.test/a","signature":"s"})",
     .error =
         "invalid value: string \"2026-12-19 10:00\", expected an RFC 3339 date and time at line 1 "
         "column 49"},
    {.name = "notes_not_text",
     .body = R"({"version":"0.3.3","notes":5,"url":"https://x.test/a","signature":"s"})",
     .error = "invalid type: integer `5`, expected a string at line 1 column 28"},
    {.name = "not_an_object",
     .body = R"(["0.3.3"])",
     .error = "invalid type: sequence, expected struct RemoteRelease at line 1 column 1"},
    {.name = "not_json", .body = "<html>", .error = "expected value at line 1 column 1"},
    {.name = "trailing",
     .body = R"({"version":"0.3.3","url":"https://x.test/a","signature":"s"} x)",
     .error = "trailing characters at line 1 column 62"},
};

class FeedTable : public ::testing::TestWithParam<FeedRow> {};

TEST_P(FeedTable, ReadsAndChoosesThePackage) {
  const auto& row = GetParam();
  auto feed = read_feed(row.body);
  // An error from reading is passed on as the result of choosing, so one comparison serves both
  // steps and a row need not say which of them fails.
  UpdateResult<FeedPackage> package =
      feed ? choose_package(*feed) : UpdateResult<FeedPackage>(quillet::fail(feed.error()));
  if (*row.error == '\0') {
    ASSERT_TRUE(package.ok()) << package.error();
    EXPECT_EQ(package->url, row.url);
  } else {
    // Must stop here on success, since a result that holds a package has no error to read.
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error(), row.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FeedTable, ::testing::ValuesIn(kFeeds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Feed, NotesAndDateAreKept) {
  // The seconds value 60 is a leap second and is accepted, and the date is kept as written. The
  // unknown member `extra`, with nested values inside, is skipped without an error.
  auto feed = read_feed(
      R"({"version":"0.3.3","notes":"Исправления","pub_date":"2026-02-28T23:59:60Z","url":"https://x.test/a","signature":"s","extra":[1,{}]})");
  ASSERT_TRUE(feed.ok()) << feed.error();
  EXPECT_EQ(feed->notes, "Исправления");
  EXPECT_EQ(feed->pub_date, "2026-02-28T23:59:60Z");
  // A null is the same as leaving the notes out: the field is empty, not an empty text.
  auto bare =
      read_feed(R"({"version":"0.3.3","notes":null,"url":"https://x.test/a","signature":"s"})");
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->notes.has_value());
}

TEST(Rfc3339, FullDateAndTimeOnly) {
  // Lower-case "t" and "z" count as well. 2000 is a leap year because it divides by 400, so its 29
  // February is valid; 1900 in the list below divides by 100 but not by 400, so its is not.
  for (const char* ok : {"2026-12-19T10:00:00Z", "2026-12-19t10:00:00z", "2024-02-29T00:00:00Z",
                         "2026-12-19T10:00:00.5-11:30", "2000-02-29T23:59:59+00:00"})
    EXPECT_TRUE(is_rfc3339(ok)) << ok;
  // Near misses of the forms above: second 61 where 60 would pass, a decimal point with no digit
  // after it, an offset without its colon or with hour 24, a missing zone, and a trailing
  // character after a complete value.
  for (const char* bad :
       {"", "2026-12-19", "2026-12-19T10:00Z", "2026-12-19T10:00:00", "2026-12-19 10:00:00Z",
        "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
        "2026-12-19T24:00:00Z", "2026-12-19T10:60:00Z", "2026-12-19T10:00:61Z",
        "2026-12-19T10:00:00.Z", "2026-12-19T10:00:00+0300", "2026-12-19T10:00:00+24:00",
        "2026-12-19T10:00:00Zx", "26-12-19T10:00:00Z", "2026-12-00T10:00:00Z"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

TEST(Endpoint, PlaceholdersPlainAndPercentEncoded) {
  // The target, architecture and bundle type are fixed values for the Windows installer whatever
  // system the test runs on; the version comes from the argument.
  EXPECT_EQ(expand_endpoint(
                "https://u.test/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", "0.3.2"),
            "https://u.test/windows/x86_64/nsis/0.3.2");
  // "%7B" and "%7D" are the encoded braces, so "%7B%7Btarget%7D%7D" is the same placeholder as in
  // the plain form. It is replaced in the query as well as in the path.
  EXPECT_EQ(expand_endpoint(
                "https://u.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D",
                "0.3.2"),
            "https://u.test/windows-x86_64?v=0.3.2");
  // An address without placeholders must come back unchanged.
  EXPECT_EQ(expand_endpoint("https://u.test/launcher/app/latest.json", "0.3.2"),
            "https://u.test/launcher/app/latest.json");
}

}  // namespace
