/*
 * Drives parse_command_line with argument lists and checks both outcomes: a CommandLine whose
 * release member holds the parsed options, or an error text. The parse helper puts the required
 * flags in front of a test's own arguments, so a case lists just what it is about. Failing cases
 * look for a part of the message, which leaves the rest of the wording free to change. The last
 * checks call parse_command_line directly to show what happens when the required flags are absent.
 */
#include "morvane-release/cli.h"

#include <gtest/gtest.h>

namespace morvane::release {
namespace {

// Flags and their values are separate elements, as in argv without the program name.
const std::vector<std::string> kRequired = {"--input", "in", "--output", "out", "--version", "1.0"};

// Works on a copy of kRequired, so one case cannot leak arguments into the next. The extra
// arguments go last, which lets a case end on a flag that lacks its value.
quillet::Result<CommandLine, std::string> parse(std::vector<std::string> extra) {
  std::vector<std::string> args = kRequired;
  args.insert(args.end(), extra.begin(), extra.end());
  return parse_command_line(args);
}

TEST(CommandLine, MapsFlagsOntoOptions) {
  auto cl = parse({"--test-key",
                   "--key-id",
                   "k7",
                   "--channel",
                   "beta",
                   "--seq",
                   "12",
                   "--server",
                   "eu,Europe,1.2.3.4:7777,status/eu.json",
                   "--server",
                   "ru,Moscow,m:1",
                   "--profile",
                   "vps,VPS,eu,-connect,{server.address}",
                   "--profile",
                   "solo,Solo,",
                   "--preserve",
                   "*.ini",
                   "--preserve",
                   "Saved/**",
                   "--exec",
                   "run.sh",
                   "--no-exec-bits",
                   "--chunk-min",
                   "16K",
                   "--chunk-avg",
                   "64K",
                   "--chunk-max",
                   "1M",
                   "--level",
                   "-1",
                   "--threads",
                   "3",
                   "--exe",
                   "Game.exe",
                   "--key-list",
                   "keys.txt",
                   "--fault-bad-signature",
                   "manifest",
                   "--fault-unknown-key",
                   "both",
                   "--fault-changed-after-signing",
                   "channel",
                   "--fault-manifest-digest",
                   "--fault-damage-chunk",
                   "a.pak",
                   "--fault-short-chunk",
                   "b.pak",
                   "--fault-hostile-path",
                   "../x",
                   "--build-ue",
                   "5.3"});
  // Stops here on failure, because the lines below dereference cl.
  ASSERT_TRUE(cl) << cl.error();
  const ReleaseOptions& o = cl->release;
  EXPECT_EQ(o.input, "in");
  EXPECT_EQ(o.output, "out");
  EXPECT_EQ(o.version, "1.0");
  EXPECT_EQ(o.channel, "beta");
  EXPECT_EQ(o.seq, 12u);
  // The id k7 comes after --test-key on the command line and still takes effect. Keys are compared
  // through their public key line, which holds both the id and the key.
  EXPECT_EQ(o.key.key_line(), test_key("k7").key_line());
  ASSERT_EQ(o.servers.size(), 2u);
  EXPECT_EQ(o.servers[0].status, std::optional<std::string>("status/eu.json"));
  // The second --server has three fields, and the absent fourth one becomes nullopt rather than an
  // empty string.
  EXPECT_EQ(o.servers[1].status, std::nullopt);
  ASSERT_EQ(o.launch_profiles.size(), 2u);
  EXPECT_EQ(o.launch_profiles[0].needs_server, std::optional<std::string>("eu"));
  EXPECT_EQ(o.launch_profiles[0].args, (std::vector<std::string>{"-connect", "{server.address}"}));
  // The text "solo,Solo," ends in an empty third field, which means no server is needed. Fields
  // after the third are launch arguments, so this profile has none.
  EXPECT_EQ(o.launch_profiles[1].needs_server, std::nullopt);
  EXPECT_TRUE(o.launch_profiles[1].args.empty());
  EXPECT_EQ(o.preserve, (std::vector<std::string>{"*.ini", "Saved/**"}));
  EXPECT_EQ(o.exec_paths, std::vector<std::string>{"run.sh"});
  EXPECT_FALSE(o.exec_from_mode);
  // Size suffixes are powers of 1024: 16K is 16 * 1024 = 16384 and 1M is 1024 * 1024 = 1048576.
  EXPECT_EQ(o.chunking.min, 16384u);
  EXPECT_EQ(o.chunking.avg, 65536u);
  EXPECT_EQ(o.chunking.max, 1048576u);
  // A value may start with a dash here, while the same "-1" is refused for --seq below.
  EXPECT_EQ(o.zstd_level, -1);
  EXPECT_EQ(o.threads, 3u);
  EXPECT_EQ(o.exe, "Game.exe");
  EXPECT_EQ(o.build.ue, "5.3");
  EXPECT_EQ(cl->key_list_file, "keys.txt");
  EXPECT_EQ(o.faults.bad_signature, Docs::manifest);
  EXPECT_EQ(o.faults.unknown_key, Docs::both);
  EXPECT_EQ(o.faults.changed_after_signing, Docs::channel);
  EXPECT_TRUE(o.faults.wrong_manifest_digest);
  EXPECT_EQ(o.faults.damage_chunk_of, "a.pak");
  EXPECT_EQ(o.faults.short_chunk_of, "b.pak");
  EXPECT_EQ(o.faults.hostile_paths, std::vector<std::string>{"../x"});
}

TEST(CommandLine, KeyFromHex) {
  const std::string hex(64, '1');
  auto cl = parse({"--key", hex});
  ASSERT_TRUE(cl) << cl.error();
  // No --key-id is given, so the id must default to k1. The 64 digits stand for a 32-byte seed.
  EXPECT_EQ(cl->release.key.key_line(), key_from_seed(*parse_seed_hex(hex), "k1").key_line());
}

TEST(CommandLine, Refusals) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // Two size cases fail for different reasons: G is not a known suffix, while 4096M is well formed
  // but comes to 4096 * 1048576 = 2^32, one more than 32 unsigned bits can hold. The empty list
  // still carries the required flags, so it fails on the missing key choice alone.
  const Case cases[] = {
      {{"--test-key", "--bogus"}, "unknown argument: --bogus"},
      {{"--test-key", "--seq"}, "--seq needs a value"},
      {{"--test-key", "--seq", "-1"}, "not a number"},
      {{"--test-key", "--chunk-max", "5G"}, "not a number"},
      {{"--test-key", "--chunk-max", "4096M"}, "too large"},
      {{"--test-key", "--server", "eu,Europe"}, "ID,TITLE,ADDRESS"},
      {{"--test-key", "--profile", "vps"}, "ID,TITLE"},
      {{"--test-key", "--fault-bad-signature", "state"}, "channel, manifest or both"},
      {{}, "exactly one of --key and --test-key"},
      {{"--test-key", "--key", std::string(64, '0')}, "exactly one of --key and --test-key"},
      {{"--key", "abc"}, "64 hexadecimal digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = parse(c.args);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  // Bypasses the helper, which would have supplied the required flags.
  auto r = parse_command_line({"--test-key"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("required"), std::string::npos);
  // Help must succeed with neither the required flags nor a key.
  auto help = parse_command_line({"--help"});
  ASSERT_TRUE(help);
  EXPECT_TRUE(help->help);
}

}  // namespace
}  // namespace morvane::release
