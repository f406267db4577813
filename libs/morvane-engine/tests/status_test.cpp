/*
 * Covers the path from a server's status document to the launcher's decision: reading and writing
 * the document, choosing a launch status, and giving that status its JSON and text forms. Most
 * checks are tables whose rows vary one condition at a time. compute_status takes the stored
 * state, channel, profile, optional server status and running flag, and one test feeds it a
 * freshly parsed document to show how a default affects the choice. Version ordering is tested
 * apart, since the decision itself compares versions as plain text.
 */
#include "morvane-engine/status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvane {
namespace {

using quillet::Phase;

TEST(StatusReadTest, AcceptedDocuments) {
  struct Case {
    const char* json;
    Status want;
  };
  // The schema, server id and online flag are required. Left out, the version becomes empty, the
  // UDP flag false and the two times absent. Arrays hold the same values by position, in the order
  // of the first object, and may stop once online has been given. 4294967295 is the largest schema
  // number that fits 32 bits.
  const Case cases[] = {
      {R"({"schema":1,"server_id":"eu","version":"1.2.0","online":true,
           "container_started_at":"t0","udp_listening":true,"generated_at":"t1"})",
       {1, "eu", "1.2.0", true, "t0", true, "t1"}},
      // Any key order, unknown keys skipped with their value, defaults filled in.
      {R"( {"online":false,"extra":{"a":[1,{"b":null}]},"server_id":"eu","schema":4294967295} )",
       {4294967295u, "eu", "", false, std::nullopt, false, std::nullopt}},
      {R"({"schema":1,"server_id":"eu","online":true,"container_started_at":null,"generated_at":null})",
       {1, "eu", "", true, std::nullopt, false, std::nullopt}},
      {R"([1,"eu","1.2.0",true,"t0",true,"t1"])", {1, "eu", "1.2.0", true, "t0", true, "t1"}},
      // An array that stops after the last required value takes the defaults.
      {R"([2,"eu","",true])", {2, "eu", "", true, std::nullopt, false, std::nullopt}},
      {R"([2,"eu","v",true,null,true])", {2, "eu", "v", true, std::nullopt, true, std::nullopt}},
      {"\n\t{\"schema\":0,\"server_id\":\"\",\"online\":true}\r\n ",
       {0, "", "", true, std::nullopt, false, std::nullopt}},
  };
  for (const Case& c : cases) {
    auto got = Status::deserialize(c.json);
    // Reading the value below needs a successful parse, so a failure ends the test here and prints
    // the parser's error.
    ASSERT_TRUE(got.ok()) << c.json << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(StatusReadTest, RejectedDocuments) {
  // Most rows differ from a valid document in one point. 4294967296 is one above the 32-bit range,
  // and 1.0 is refused although it equals a whole number. A null version or UDP flag is an error
  // even though leaving the key out is fine; null stands for a missing value in the two time
  // fields alone.
  const char* cases[] = {
      R"({"schema":1,"online":true})",                                 // no server_id
      R"({"server_id":"eu","online":true})",                           // no schema
      R"({"schema":1,"server_id":"eu"})",                              // no online
      R"({"schema":1,"server_id":"eu","online":true,"online":true})",  // key twice
      R"({"schema":1,"server_id":"eu","online":true} x)",              // trailing text
      R"({"schema":1,"server_id":"eu","online":true}{})",
      R"({"schema":-1,"server_id":"eu","online":true})",
      R"({"schema":4294967296,"server_id":"eu","online":true})",
      R"({"schema":1.0,"server_id":"eu","online":true})",
      R"({"schema":"1","server_id":"eu","online":true})",
      R"({"schema":1,"server_id":null,"online":true})",
      R"({"schema":1,"server_id":"eu","version":null,"online":true})",
      R"({"schema":1,"server_id":"eu","online":1})",
      R"({"schema":1,"server_id":"eu","online":true,"udp_listening":null})",
      R"({"schema":1,"server_id":"eu","online":true,"generated_at":5})",
      R"([1,"eu","1.2.0"])",                   // ends before online
      R"([1,"eu","",true,null,true,null,1])",  // more than seven values
      R"("status")",
      "",
      "null",
  };
  for (const char* json : cases) EXPECT_FALSE(Status::deserialize(json).ok()) << json;
}

TEST(StatusWriteTest, AllKeysInOrderWithNulls) {
  Status s{3, "eu", "1.0", true, std::nullopt, false, "t\"1"};
  // The writer puts out every key, with null for an absent time, even where the reader would
  // accept a missing key. Reading the text back must give an equal value, including the escaped
  // quotation mark.
  EXPECT_EQ(s.to_json(),
            R"({"schema":3,"server_id":"eu","version":"1.0","online":true,)"
            R"("container_started_at":null,"udp_listening":false,"generated_at":"t\"1"})");
  auto back = Status::deserialize(s.to_json());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
}

TEST(LaunchStatusTest, JsonAndTextForms) {
  struct Case {
    LaunchStatus status;
    const char* json;
    const char* text;
  };
  // The JSON form names the kind and adds a field where the status carries a value; the text form
  // puts such fields in braces. Both escape quotation marks and backslashes, as the
  // server_updating row shows with one of each.
  const Case cases[] = {
      {LaunchStatus::install(), R"({"kind":"install"})", "Install"},
      {LaunchStatus::resume(), R"({"kind":"resume"})", "Resume"},
      {LaunchStatus::update("1.2.0"), R"({"kind":"update","to":"1.2.0"})",
       R"(Update { to: "1.2.0" })"},
      {LaunchStatus::play(true), R"({"kind":"play","warn_status_unknown":true})",
       "Play { warn_status_unknown: true }"},
      {LaunchStatus::play(false), R"({"kind":"play","warn_status_unknown":false})",
       "Play { warn_status_unknown: false }"},
      {LaunchStatus::server_down(), R"({"kind":"server_down"})", "ServerDown"},
      {LaunchStatus::server_updating("2\"b\\"),
       R"({"kind":"server_updating","server_version":"2\"b\\"})",
       R"(ServerUpdating { server_version: "2\"b\\" })"},
      {LaunchStatus::running(), R"({"kind":"running"})", "Running"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.to_json(), c.json);
    EXPECT_EQ(c.status.to_text(), c.text);
  }
}

// Sets the phase and installed version and leaves the rest of the state at its defaults. The
// version is optional in any phase, so a broken or interrupted install can be given with or
// without one.
quillet::State state_of(Phase phase, std::optional<std::string> installed) {
  quillet::State s;
  s.phase = phase;
  s.installed_version = std::move(installed);
  return s;
}

// Fixes the schema, server id and absent times, so rows vary the three values that the decision
// tests depend on.
Status status_of(bool online, bool udp, std::string version) {
  return Status{1, "eu", std::move(version), online, std::nullopt, udp, std::nullopt};
}

TEST(ComputeStatusTest, RulesInOrder) {
  quillet::Channel channel;
  channel.version = "1.2.0";
  // This profile names no server, so server status should not matter to it; the next one needs
  // "eu". The channel's server list stays empty, as the expected results do not depend on it.
  quillet::LaunchProfile solo{"solo", "Solo", std::nullopt, {}};
  quillet::LaunchProfile online{"online", "Online", "eu", {}};
  const auto ready = state_of(Phase::Ready, "1.2.0");
  const auto up = status_of(true, true, "1.2.0");

  struct Case {
    const char* name;
    std::optional<quillet::State> state;
    // Holds a reference to one of the two profiles above, which outlive the table.
    const quillet::LaunchProfile& profile;
    std::optional<Status> status;
    bool running;
    LaunchStatus want;
  };
  // The first matching rule wins. A running game comes first, then a missing state means install,
  // and the unfinished or broken phases mean resume even if the version is current. A ready state
  // without a version means install, and one with a different version means update. Next, a
  // profile without a server can play; otherwise a missing status allows play with a warning, a
  // server that is offline or not listening is down, another server version means updating, and an
  // empty one again allows play with a warning.
  const Case cases[] = {
      {"running beats everything", std::nullopt, online, status_of(false, false, ""), true,
       LaunchStatus::running()},
      {"running beats a broken state", state_of(Phase::Broken, std::nullopt), solo, std::nullopt,
       true, LaunchStatus::running()},
      {"no state", std::nullopt, online, up, false, LaunchStatus::install()},
      {"downloading", state_of(Phase::Downloading, "1.1.0"), solo, up, false,
       LaunchStatus::resume()},
      {"committing", state_of(Phase::Committing, std::nullopt), solo, up, false,
       LaunchStatus::resume()},
      {"broken but current", state_of(Phase::Broken, "1.2.0"), solo, up, false,
       LaunchStatus::resume()},
      {"ready without version", state_of(Phase::Ready, std::nullopt), online, up, false,
       LaunchStatus::install()},
      {"outdated", state_of(Phase::Ready, "1.1.0"), online, up, false,
       LaunchStatus::update("1.2.0")},
      {"version compared as text", state_of(Phase::Ready, "1.2.0 "), solo, up, false,
       LaunchStatus::update("1.2.0")},
      {"no server needed, offline status ignored", ready, solo, status_of(false, false, "9"), false,
       LaunchStatus::play(false)},
      {"no server needed, no status", ready, solo, std::nullopt, false, LaunchStatus::play(false)},
      {"no status", ready, online, std::nullopt, false, LaunchStatus::play(true)},
      {"offline", ready, online, status_of(false, true, "1.2.0"), false,
       LaunchStatus::server_down()},
      {"not listening", ready, online, status_of(true, false, "1.2.0"), false,
       LaunchStatus::server_down()},
      {"down beats a version mismatch", ready, online, status_of(false, true, "1.3.0"), false,
       LaunchStatus::server_down()},
      {"server on another version", ready, online, status_of(true, true, "1.3.0"), false,
       LaunchStatus::server_updating("1.3.0")},
      {"server states no version", ready, online, status_of(true, true, ""), false,
       LaunchStatus::play(true)},
      {"all good", ready, online, up, false, LaunchStatus::play(false)},
  };
  // The call is repeated in the message because that part is evaluated only on failure, where it
  // shows the status actually chosen.
  for (const Case& c : cases)
    EXPECT_EQ(compute_status(c.state, channel, c.profile, c.status, c.running), c.want)
        << c.name << ": got "
        << compute_status(c.state, channel, c.profile, c.status, c.running).to_text();
}

TEST(ComputeStatusTest, StatusWithoutUdpKeyIsDown) {
  quillet::Channel channel;
  channel.version = "1.0.0";
  quillet::LaunchProfile online{"online", "Online", "eu", {}};
  // The document says online and its version matches, but it has no UDP key. The parser fills in
  // false, and that alone turns the result from play into server down.
  auto status =
      Status::deserialize(R"({"schema":1,"server_id":"eu","version":"1.0.0","online":true})");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(compute_status(state_of(Phase::Ready, "1.0.0"), channel, online, *status, false),
            LaunchStatus::server_down());
}

TEST(VersionLessTest, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Number parts compare by value, so 2 is below 10, and they may be too long for a 64-bit
  // integer. A pre-release sorts below its release; its dotted parts compare one by one, numbers
  // by value and below words, and a shorter list goes first when the rest is equal. In "alpha-1"
  // the hyphen belongs to the word. Build metadata breaks ties, but cannot lift 1.0.0+zzz above
  // 1.0.1.
  const Case cases[] = {
      {"0.3.2", "0.3.10", true},
      {"0.3.10", "0.3.2", false},
      {"0.3.2", "0.3.2", false},
      {"0.3.2", "0.4.0", true},
      {"1.9.9", "2.0.0", true},
      {"10.0.0", "9.0.0", false},
      {"99999999999999999999999.0.0", "100000000000000000000000.0.0", true},
      // Pre-release precedence.
      {"1.0.0-beta", "1.0.0", true},
      {"1.0.0", "1.0.0-beta", false},
      {"1.0.0-alpha", "1.0.0-alpha.1", true},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", true},
      {"1.0.0-alpha.beta", "1.0.0-beta", true},
      {"1.0.0-beta.2", "1.0.0-beta.11", true},
      {"1.0.0-beta.11", "1.0.0-rc.1", true},
      {"1.0.0-rc.1", "1.0.0", true},
      {"1.0.0-alpha-1", "1.0.0-alpha-2", true},
      {"1.0.0-1", "1.0.0-a", true},
      {"1.0.0-a", "1.0.0-1", false},
      // Build metadata decides only between otherwise equal versions.
      {"1.0.0", "1.0.0+build", true},
      {"1.0.0+build", "1.0.0", false},
      {"1.0.0+b1", "1.0.0+b1", false},
      {"1.0.0+zzz", "1.0.1", true},
      {"1.0.0-rc.1+b", "1.0.0", true},
      {"1.0.0+001", "1.0.0+001.x", true},  // leading zeros are fine in build metadata
      // Either text not a version: false both ways.
      {"0.3", "0.4.0", false},
      {"0.4.0", "0.3", false},
      {"v0.3.2", "0.4.0", false},
      {" 0.3.2", "0.4.0", false},
      {"0.3.2 ", "0.4.0", false},
      {"01.0.0", "2.0.0", false},
      {"1.00.0", "2.0.0", false},
      {"1.0.0-01", "2.0.0", false},
      {"1.0.0-", "2.0.0", false},
      {"1.0.0+", "2.0.0", false},
      {"1.0.0-a..b", "2.0.0", false},
      {"1.0.0-a_b", "2.0.0", false},
      {"1.0.0.0", "2.0.0", false},
      {"1..0", "2.0.0", false},
      {"-1.0.0", "2.0.0", false},
      {"1.0.0", "", false},
      {"", "1.0.0", false},
  };
  // False does not mean that the first version is equal or newer: it is also the answer when
  // either text is malformed, as with "0.3" and "0.4.0" in both orders. Callers cannot take the
  // reverse order from it.
  for (const Case& c : cases) EXPECT_EQ(version_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

}  // namespace
}  // namespace morvane
