#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "morvane-engine/launch.h"

namespace morvane {
namespace {

using quillet::Server;

const Server kServer{"eu-1", "Europe", "10.0.0.5:7777", std::nullopt};

TEST(ExpandArgTest, Expansions) {
  const Server id_in_address{"eu-1", "Europe", "host/{server.id}", std::nullopt};
  struct Case {
    const char* arg;
    const Server* server;
    const char* want;
  };
  const Case cases[] = {
      {"", nullptr, ""},
      {"", &kServer, ""},
      {"-windowed", nullptr, "-windowed"},
      {"-log=\"C:\\Games\\\"", nullptr, "-log=\"C:\\Games\\\""},
      {"Сервер: Европа", nullptr, "Сервер: Европа"},
      {"-connect={server.address}", &kServer, "-connect=10.0.0.5:7777"},
      {"{server.address}/{server.id}", &kServer, "10.0.0.5:7777/eu-1"},
      {"{server.id}{server.id}", &kServer, "eu-1eu-1"},
      {"a={server.address},b={server.address}", &kServer, "a=10.0.0.5:7777,b=10.0.0.5:7777"},
      // The address goes in first, so an id placeholder inside it is expanded.
      {"{server.address}", &id_in_address, "host/eu-1"},
  };
  for (const Case& c : cases) {
    auto got = expand_arg(c.arg, c.server);
    ASSERT_TRUE(got.ok()) << c.arg << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.arg;
  }
}

TEST(ExpandArgTest, Errors) {
  const Server brace_in_address{"eu-1", "Europe", "host{1}", std::nullopt};
  // A value holding its own placeholder is put in once, not expanded again.
  const Server self_reference{"{server.id}", "Loop", "{server.address}", std::nullopt};
  struct Case {
    const char* arg;
    const Server* server;
    const char* message;
  };
  const Case cases[] = {
      {"-connect={server.address}", nullptr, "плейсхолдер без сервера"},
      {"-port={server.port}", nullptr, "плейсхолдер без сервера"},
      {"-port={server.port}", &kServer, "неизвестный плейсхолдер в -port={server.port}"},
      {"-token={auth.token}", &kServer, "неизвестный плейсхолдер в -token={auth.token}"},
      {"-token={auth.token}", nullptr, "неизвестный плейсхолдер в -token={auth.token}"},
      {"{", nullptr, "неизвестный плейсхолдер в {"},
      {"-c={server.address}", &brace_in_address, "неизвестный плейсхолдер в -c={server.address}"},
      {"{server.address}{server.id}", &self_reference,
       "неизвестный плейсхолдер в {server.address}{server.id}"},
  };
  for (const Case& c : cases) {
    auto got = expand_arg(c.arg, c.server);
    ASSERT_FALSE(got.ok()) << c.arg;
    EXPECT_EQ(got.error(), CmdError("E_CHANNEL", c.message)) << c.arg;
  }
}

TEST(ExpandArgTest, TokenGoesInLastAndIsNeverReadOrQuoted) {
  struct Case {
    const char* arg;
    const char* token;
    const char* want;
  };
  const Case cases[] = {
      {"-auth={auth.token}", "s3cr3t", "-auth=s3cr3t"},
      {"{auth.token}:{auth.token}", "s3cr3t", "s3cr3t:s3cr3t"},
      {"{auth.token}@{server.address}", "s3cr3t", "s3cr3t@10.0.0.5:7777"},
      {"-auth={auth.token}", "", "-auth="},
      // A token that looks like placeholders stays exactly as it is.
      {"-auth={auth.token}", "{server.id}{x}", "-auth={server.id}{x}"},
      {"-auth={auth.token}", "{auth.token}", "-auth={auth.token}"},
  };
  for (const Case& c : cases) {
    auto got = expand_arg(c.arg, &kServer, std::string_view(c.token));
    ASSERT_TRUE(got.ok()) << c.arg << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.arg;
  }

  // A failing argument is named as the profile writes it, not with the token.
  auto bad = expand_arg("{auth.token}{server.port}", &kServer, std::string_view("s3cr3t"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "неизвестный плейсхолдер в {auth.token}{server.port}");

  // A server value may not complete a placeholder with the token's help.
  const Server half{"eu-1", "Europe", "{server.", std::nullopt};
  auto joined = expand_arg("{server.address}{auth.token}", &half, std::string_view("id}"));
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error().message, "неизвестный плейсхолдер в {server.address}{auth.token}");
}

TEST(ResolveProfileArgsTest, ServerLookupAndOrder) {
  quillet::Channel channel;
  channel.servers = {kServer, {"eu-1", "Shadowed", "other", std::nullopt}};

  quillet::LaunchProfile plain{"solo", "Solo", std::nullopt, {"-a", "", "b c"}};
  auto got = resolve_profile_args(channel, plain);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (std::vector<std::string>{"-a", "", "b c"}));

  // The first server with the id is used.
  quillet::LaunchProfile online{"online", "Online", "eu-1", {"{server.address}", "{auth.token}"}};
  got = resolve_profile_args(channel, online, std::string_view("tok"));
  ASSERT_TRUE(got.ok()) << got.error().display();
  EXPECT_EQ(*got, (std::vector<std::string>{"10.0.0.5:7777", "tok"}));

  // A missing server fails even when no argument refers to it.
  quillet::LaunchProfile lost{"lost", "Lost", "us-2", {"-a"}};
  auto err = resolve_profile_args(channel, lost);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), CmdError("E_CHANNEL", "сервер us-2 не найден в канале"));

  // The first failing argument ends the expansion.
  quillet::LaunchProfile broken{"b", "B", std::nullopt, {"ok", "{x}", "{server.id}"}};
  err = resolve_profile_args(channel, broken);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error(), CmdError("E_CHANNEL", "неизвестный плейсхолдер в {x}"));
}

TEST(LoggedArgListTest, QuotesAndMasks) {
  struct Case {
    std::vector<std::string> args;
    const char* secret;
    const char* want;
  };
  const Case cases[] = {
      {{}, "", "[]"},
      {{"-a", "", "b c"}, "", R"(["-a", "", "b c"])"},
      {{"q\"x", "C:\\dir\\", "t\tn\n"}, "", R"(["q\"x", "C:\\dir\\", "t\tn\n"])"},
      {{"Привет", "bell\x07"}, "", R"(["Привет", "bell\u{7}"])"},
      {{"-auth=tok", "tok", "x-tok-tok"}, "tok", R"(["-auth=***", "***", "x-***-***"])"},
      // Masked before escaping, so a token with quotes is still caught.
      {{"-auth=a\"b"}, "a\"b", R"(["-auth=***"])"},
      // The mask itself may not spell the token again.
      {{"aa***"}, "a***", R"(["***"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(logged_arg_list(c.args, c.secret), c.want);
}

}  // namespace
}  // namespace morvane
