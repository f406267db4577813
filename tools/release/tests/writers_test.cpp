/*
 * Each test fills a quillet object, writes it to JSON, parses that text with the object's own
 * deserializer and writes the parsed object again. The two texts must be equal, and a few values
 * are then checked directly on the parsed object.
 */
#include "morvane-release/writers.h"

#include <gtest/gtest.h>

namespace morvane::release {
namespace {

// Every field holds a value that differs from its default, so a field the
// writer leaves out or misnames shows as a difference after reading back.
quillet::Channel full_channel() {
  quillet::Channel c;
  // This and seq are the largest 32-bit and 64-bit unsigned values; a detour through a signed type
  // or a double would change seq.
  c.schema = 4294967295u;
  c.channel = "beta \"q\"";
  c.seq = 18446744073709551615ull;
  c.version = "1.2.3";
  c.manifest = "manifests/1.2.3.json";
  c.manifest_sha256 = std::string(64, 'e');
  c.published_at = "2026-01-01T00:00:00Z";
  c.min_launcher = "0.3.0";
  // One server has its last value and one leaves it out, so both states of the optional are
  // written.
  c.servers = {{"eu", "Европа", "203.0.113.1:7777", "status/eu.json"}, {"us", "US", "u:1", {}}};
  c.launch_profiles = {{"vps", "VPS", "eu", {"-connect", "{server.address}", "\t\\"}},
                       {"solo", "Solo", {}, {}}};
  c.notes = "line\nline";
  return c;
}

quillet::Manifest full_manifest() {
  quillet::Manifest m;
  m.schema = 1;
  m.product = "p";
  m.version = "1.2.3";
  m.build = {"ci", "now", "5.3", "Shipping", "Win64"};
  m.chunking = {"fastcdc", 1, 2, 3, "sha256", "zstd"};
  m.chunk_base = "chunks/";
  m.mirrors = {"https://a/", "https://b/"};
  m.launch = {"Game.exe", "bin"};
  m.preserve = {"*.ini"};
  // Not the sum of the file sizes below: it is the 64-bit maximum, to test the number's range.
  m.total_size = 18446744073709551615ull;
  m.files = {{"Game.exe",
              10,
              std::string(64, 'a'),
              true,
              {{std::string(64, 'b'), 0, 4, 9}, {std::string(64, 'c'), 4, 6, 4294967295u}}},
             {"empty", 0, std::string(64, 'd'), false, {}}};
  return m;
}

TEST(Writers, ChannelReadsBackWithEveryField) {
  const std::string text = channel_json(full_channel());
  auto back = quillet::Channel::deserialize(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(channel_json(*back), text);
  // Equal text alone would not tell an absent value from an empty one.
  EXPECT_EQ(back->servers[1].status, std::nullopt);
  EXPECT_EQ(back->launch_profiles[1].needs_server, std::nullopt);
  EXPECT_EQ(back->launch_profiles[0].args[2], "\t\\");
}

TEST(Writers, ManifestReadsBackWithEveryField) {
  const std::string text = manifest_json(full_manifest());
  auto back = quillet::Manifest::deserialize(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(manifest_json(*back), text);
  EXPECT_TRUE(back->files[0].exec);
  EXPECT_EQ(back->files[0].chunks[1].cs, 4294967295u);
  EXPECT_EQ(back->mirrors.size(), 2u);
}

}  // namespace
}  // namespace morvane::release
