// The driver's command line, and its commands run in-process on real folders.

#include "engine-driver/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "morvane-engine/fsutil.h"
#include "morvane-release/release.h"
#include "morvane-testserver/test_server.h"
#include "temp_dir.h"

namespace morvane::driver {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Checks the exact message of each refusal, then one long command line field by field.
TEST(DriverArgs, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parses
  };
  // The empty list lacks both a command and a folder, which pins that the command is reported
  // first.
  const std::vector<Case> cases = {
      {{"status", "--dir", "/g"}, ""},
      {{"uninstall", "--dir", "/g", "--with-saves", "--progress-ms", "0"}, ""},
      {{}, "no command"},
      {{"--dir", "/g"}, "no command"},
      {{"status"}, "--dir is required"},
      {{"verify", "--dir", "/g"}, "verify: --base-url is required"},
      {{"status", "--dir"}, "--dir: a value is missing"},
      {{"frobnicate", "--dir", "/g"}, "unknown command frobnicate"},
      {{"status", "verify", "--dir", "/g"}, "one command only, got status and verify"},
      {{"status", "--dir", "/g", "--speed-limit", "12k"}, "--speed-limit: not a number: 12k"},
      {{"status", "--dir", "/g", "--loud"}, "unknown option --loud"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = parse_args(c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // An ASSERT leaves the whole test, so the cases after a failing one are not tried.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // The command's options come in mixed order, and --progress-times stands last because it takes
  // no value.
  auto r = parse_args({"uninstall", "--with-saves", "--dir", "/g", "--channel", "beta",
                       "--speed-limit", "1048576", "--keys", "k.txt", "--progress-times"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->command, "uninstall");
  EXPECT_EQ(r->dir, "/g");
  EXPECT_EQ(r->channel, "beta");
  EXPECT_EQ(r->keys_file, "k.txt");
  EXPECT_EQ(r->speed_limit, 1048576u);
  EXPECT_TRUE(r->with_saves);
  EXPECT_TRUE(r->progress_times);
  EXPECT_FALSE(parse_args({"status", "--dir", "/g"})->progress_times);
}

// What a command printed and how it ended.
struct Outcome {
  // run() returns 0, 1 or 2, so -1 cannot be mistaken for its answer.
  int code = -1;
  std::string out;
  std::string err;
};

// Sends both streams to temporary files, because run() writes to FILE pointers, and reads them
// back afterwards. The parse is checked with EXPECT, since ASSERT does not compile in a function
// that returns a value.
Outcome run_args(const std::vector<std::string>& args) {
  auto o = parse_args(args);
  EXPECT_TRUE(o) << o.error();
  Outcome r;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  r.code = run(*o, out, err);
  for (auto [f, s] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
    // The position is at the end after the writes, so reading without this would find nothing.
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s->append(buf, n);
    std::fclose(f);
  }
  return r;
}

// Follows one folder from empty through installed to removed, without a service.
TEST(DriverRun, StatusThenUninstall) {
  TempDir dir;
  const std::string game = (dir / "Game").string();
  fs::create_directories(game);
  Outcome r = run_args({"status", "--dir", game});
  EXPECT_EQ(r.code, 0) << r.err;
  // With no state the report has just these two keys.
  EXPECT_EQ(r.out, "{\"installed\":false,\"size\":0}\n");

  dir.write("Game/a.txt", "12345");
  // Writes the state by hand, so the test needs no release. target_version is left unset and has
  // to show up as null below.
  quillet::State s;
  s.channel = "test";
  s.installed_version = "1.0.0";
  s.files["a.txt"] = {5, 0, std::string(64, '0')};
  ASSERT_TRUE(save_state(long_path(game), s));
  // Measured after save_state, so that anything it put into the folder counts. Status must report
  // this size and uninstall must report the same number as removed.
  const std::uint64_t size = dir_size(long_path(game));
  r = run_args({"status", "--dir", game});
  EXPECT_EQ(r.code, 0) << r.err;
  // Doubled braces are how fmt writes a literal one.
  EXPECT_EQ(r.out, fmt::format("{{\"installed\":true,\"installed_version\":\"1.0.0\","
                               "\"target_version\":null,\"phase\":\"ready\",\"channel\":\"test\","
                               "\"seen_seq\":0,\"files\":1,\"size\":{}}}\n",
                               size));

  r = run_args({"uninstall", "--dir", game});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("{{\"bytes\":{}}}\n", size));
  EXPECT_FALSE(fs::exists(game));

  // The folder is gone, so a second removal must fail with nothing on the output stream.
  r = run_args({"uninstall", "--dir", game});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, fmt::format("error: [E_NOT_INSTALLED] {} не установка лаунчера\n", game));
}

// A small release served from a loopback server, as the content service would.
class DriverOnline : public ::testing::Test {
 protected:
  TempDir dir;
  testserver::Server server;
  morvane::release::ReleaseInfo info;
  std::string game;
  std::string keys;

  // Builds a three-file release from "in" into "srv", serves each file under /srv/ by its relative
  // path, and saves the release's key line for --keys. `game` is only named here, not created.
  void SetUp() override {
    dir.write("in/VARGA_FIELD/Binaries/Win64/VargaField.exe", std::string(300 * 1024, 'e'));
    dir.write("in/VARGA_FIELD/Content/Paks/a.pak", "pak");
    dir.write("in/readme.txt", "hello");
    morvane::release::ReleaseOptions o;
    o.input = dir / "in";
    o.output = dir / "srv";
    o.version = "1.0.0";
    auto r = morvane::release::build_release(o);
    ASSERT_TRUE(r) << r.error();
    info = *r;
    for (const auto& e : fs::recursive_directory_iterator(dir / "srv"))
      if (e.is_regular_file())
        server.set_default("/srv/" + e.path().lexically_relative(dir / "srv").generic_string(),
                           testserver::Answer::ok(TempDir::read(e.path())));
    keys = dir.write("keys.txt", info.key_line + "\n").string();
    game = (dir / "Game").string();
  }

  // `more` goes last because parse_args lets a later option replace an earlier one: with
  // "--progress-ms", "1" added, the interval is first 0 and then 1.
  Outcome drive(const std::string& command, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {
        command, "--dir",         game, "--base-url", server.url("/srv/"), "--keys",
        keys,    "--progress-ms", "0"};
    args.insert(args.end(), more.begin(), more.end());
    return run_args(args);
  }
};

// Each step works on the folder the step before it left, so their order matters.
TEST_F(DriverOnline, InstallVerifyStatusUninstall) {
  Outcome r = drive("install");
  ASSERT_EQ(r.code, 0) << r.err;
  // Cut before "chunks_needed", since the chunk and byte counts depend on how the release was
  // packed.
  EXPECT_EQ(r.out.substr(0, r.out.find(",\"chunks_needed\"")),
            "{\"version\":\"1.0.0\",\"files_total\":3,\"files_assembled\":3,\"files_deleted\":0");
  for (const char* f : {"VARGA_FIELD/Binaries/Win64/VargaField.exe",
                        "VARGA_FIELD/Content/Paks/a.pak", "readme.txt"})
    EXPECT_EQ(TempDir::read(fs::path(game) / f), TempDir::read(dir / "in" / f)) << f;

  r = drive("verify");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"damaged\":[],\"checked\":3}\n");
  r = drive("status");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"installed_version\":\"1.0.0\",\"target_version\":null,"
                       "\"phase\":\"ready\""),
            std::string::npos)
      << r.out;

  // Nothing to do the second time.
  r = drive("install");
  ASSERT_EQ(r.code, 0) << r.err;
  // All three files are already in place, so none is assembled again.
  EXPECT_NE(r.out.find("\"files_assembled\":0,"), std::string::npos) << r.out;

  r = drive("uninstall");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(game));
}

TEST_F(DriverOnline, VerifyAndStatusAgainstTheService) {
  // The files are copied in rather than installed, so verify has to manage without an earlier
  // state.
  fs::copy(dir / "in", game, fs::copy_options::recursive);
  Outcome r = drive("verify");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"damaged\":[],\"checked\":3}\n");

  // Same length as "pak", so the size alone cannot give the damage away.
  dir.write("Game/VARGA_FIELD/Content/Paks/a.pak", "PAK");
  r = drive("verify");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\"damaged\":[\"VARGA_FIELD/Content/Paks/a.pak\"],\"checked\":3}\n");

  r = drive("status");
  ASSERT_EQ(r.code, 0) << r.err;
  // Nothing was installed, so this state comes from verify: "broken", with the 3 files less the
  // damaged one. seen_seq is still 0 although the service offers 1.
  EXPECT_NE(r.out.find("\"phase\":\"broken\",\"channel\":\"test\",\"seen_seq\":0,\"files\":2,"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"channel_version\":\"1.0.0\",\"channel_seq\":1,\"offline\":false}"),
            std::string::npos)
      << r.out;
}

// The progress lines of the error stream, in order.
std::vector<std::string> progress_lines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("progress ")) lines.push_back(line);
  return lines;
}

// Timed lines carry a clock that never goes back, and the last one comes after the
// operation ended, so a reader can split the run by stage; plain lines stay as they were.
TEST_F(DriverOnline, ProgressLinesWithTimes) {
  for (bool times : {false, true}) {
    SCOPED_TRACE(times ? "with times" : "plain");
    // Without this the second round would find the game installed and have nothing to do.
    fs::remove_all(game);
    std::vector<std::string> more = {"--progress-ms", "1"};
    if (times) more.push_back("--progress-times");
    Outcome r = drive("install", more);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = progress_lines(r.err);
    if (!times) {
      // The list may be empty here: an install that ends within the first interval prints no plain
      // line.
      for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("progress {")) << line;
      continue;
    }
    // The line printed at the stop guarantees at least one, however fast the install was.
    ASSERT_FALSE(lines.empty()) << r.err;
    // Expects three decimals and "stage" as the first key of the snapshot.
    const std::regex timed(R"re(progress (\d+\.\d{3}) \{"stage":"([a-z]+)".*\})re");
    double last = 0;
    std::smatch m;
    for (const std::string& line : lines) {
      ASSERT_TRUE(std::regex_match(line, m, timed)) << line;
      EXPECT_GE(std::stod(m[1]), last) << line;
      last = std::stod(m[1]);
    }
    // m still holds the last line's groups; they point into `lines`, which outlives the loop.
    // "idle" shows that this line was taken after the work had ended.
    EXPECT_EQ(m[2], "idle") << lines.back();
  }
}

// Tells the two exit codes apart: 2 for a key list that is missing or malformed, 1 for a channel
// the service does not have.
TEST_F(DriverOnline, KeyListAndServiceFailures) {
  fs::create_directories(game);
  dir.write("bad-keys.txt", "k1 and no key\n");
  struct Case {
    std::vector<std::string> more;
    int code;
    std::string error;  // the start of the error stream's last line
  };
  // drive() already passes a good key list, and the options here replace it or the default
  // channel.
  const std::vector<Case> cases = {
      {{"--keys", (dir / "missing.txt").string()},
       2,
       "error: " + (dir / "missing.txt").string() + ": No such file or directory"},
      {{"--keys", (dir / "bad-keys.txt").string()},
       2,
       "error: " + (dir / "bad-keys.txt").string() + ": ключ"},
      {{"--channel", "nope"}, 1, "error: [E_HTTP]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.more));
    Outcome r = drive("verify", c.more);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    // Starts at size - 2 to skip the final line break: in "a\nb\n" it finds index 1, so the last
    // line starts at 2. With a single line nothing is found and the comparison starts at 0.
    const std::size_t last = r.err.rfind('\n', r.err.size() - 2);
    EXPECT_EQ(r.err.substr(last == std::string::npos ? 0 : last + 1, c.error.size()), c.error)
        << r.err;
  }
}

}  // namespace
}  // namespace morvane::driver
