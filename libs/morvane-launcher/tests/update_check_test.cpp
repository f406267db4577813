// The self-update service's check of a feed that answers 200 with a body it cannot use:
// a body that is no JSON fails as the HTTP client decodes it; only a JSON document that is
// no feed is logged as one the service could not read.

#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "morvane-launcher/installer.h"
#include "morvane-launcher/update_service.h"
#include "morvane-testserver/test_server.h"

namespace {

using morvane::launcher::kUpdaterLogTarget;
using morvane::log::Level;
using testing_support::LogCapture;
using testserver::Answer;

struct BodyRow {
  const char* name;
  std::string body;
  std::string error;
  bool json;  // whether the body is a JSON document
};

const BodyRow kBodies[] = {
    {"html", "<html></html>", "expected value at line 1 column 1", false},
    {"empty", "", "EOF while parsing a value at line 1 column 0", false},
    {"cut_short", R"({"version":"0.3.3")", "EOF while parsing an object at line 1 column 18",
     false},
    {"text_after_the_document",
     R"({"version":"0.3.3","url":"https://x.test/a.exe","signature":"s"} and more)",
     "trailing characters at line 1 column 66", false},
    {"bytes_that_are_no_utf8", "{\"version\":\"0.3.3\xff\"}",
     "invalid unicode code point at line 1 column 18", false},
    // Not a feed either, but the decoding fails first.
    {"misfit_then_cut_short", R"({"version":3,)", "EOF while parsing an object at line 1 column 13",
     false},
    {"array", R"(["0.3.3"])",
     "invalid type: sequence, expected struct RemoteRelease at line 1 column 1", true},
    {"string", R"("0.3.3")",
     "invalid type: string \"0.3.3\", expected struct RemoteRelease at line 1 column 1", true},
    {"version_not_a_string", R"({"version":3})",
     "invalid type: integer `3`, expected a string at line 1 column 12", true},
    {"version_twice", R"({"version":"0.3.3","version":"0.3.4"})",
     "duplicate field `version` at line 1 column 30", true},
    {"no_version", R"({"url":"https://x.test/a.exe","signature":"s"})",
     "missing field `version` at line 1 column 46", true},
    {"no_url", R"({"version":"0.3.3","signature":"s"})",
     "the `url` field was not set on the updater response", true},
};

class BodyTable : public ::testing::TestWithParam<BodyRow> {};

TEST_P(BodyTable, OnlyAJsonDocumentThatIsNoFeedIsLoggedAsUnreadable) {
  const auto& row = GetParam();
  testserver::Server server{{.tls = true}};
  server.set_default("/app/latest.json", Answer::ok(row.body));
  morvane::launcher::update_testing::Hooks hooks;
  hooks.ca_pem = testserver::ca_pem();
  const morvane::launcher::UpdateService service(
      {{server.url("/app/latest.json")}, "unused: a check verifies nothing", "0.3.2"}, {}, hooks);

  LogCapture log;
  auto found = service.check(service.checker());
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), row.error);
  std::size_t unreadable = 0;
  for (const auto& rec : log.records()) {
    if (rec.message.find("failed to deserialize") == std::string::npos) continue;
    ++unreadable;
    EXPECT_EQ(rec.level, Level::Error);
    EXPECT_EQ(rec.target, kUpdaterLogTarget);
    EXPECT_EQ(rec.message, "failed to deserialize update response: " + row.error);
  }
  EXPECT_EQ(unreadable, row.json ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, BodyTable, ::testing::ValuesIn(kBodies),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
