/*
 * Checks how the channel, manifest and state documents are read from JSON, and how the state is
 * written back. Rule tables feed whole documents through `run_cases`, which expects either success
 * or a piece of the error text; helpers build a valid document so that a row can differ from it in
 * one place. Separate tests then look at the loaded values, since the tables only tell whether a
 * document was read. The state tests also fix the written text exactly and read it back.
 */
#include "quillet-core/formats.h"

#include <gtest/gtest.h>

#include <string>

using quillet::Channel;
using quillet::FileState;
using quillet::Manifest;
using quillet::Phase;
using quillet::State;

namespace {

// Has the length of a SHA-256 in hex. Rows that use "x" as a hash also read successfully, so the
// readers do not check the form of a hash.
const std::string kHash(64, 'a');

// The eight required keys of a channel, followed by `extra` members.
std::string channel_doc(const std::string& extra = "") {
  // `extra` is pasted right before the closing brace, so it must be empty or begin with a comma.
  // Naming a key that is already present makes a duplicate, which some rows rely on.
  return R"({"schema":1,"channel":"test","seq":12,"version":"1.4.0","manifest":"manifests/1.4.0.json",)"
         R"("manifest_sha256":")" +
         kHash + R"(","published_at":"2026-01-01","min_launcher":"0.3.0")" + extra + "}";
}

// `name` appears in the failure message, which is the only way to tell which row of a table
// failed.
struct Case {
  std::string name;
  std::string doc;
  std::string error;  // empty: must read; else a substring of the error text
};

// `read` is generic because each format returns its own result type; it only has to take the
// document and return something with `ok()` and `error()`.
void run_cases(const std::vector<Case>& cases, auto read) {
  for (const auto& c : cases) {
    auto r = read(c.doc);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.name << ": " << (r.ok() ? "" : r.error().to_string());
    } else {
      // The assertion must stop here, because the next check needs an error to look at. It returns
      // from `run_cases`, so the remaining rows are not run after a document is wrongly accepted.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_NE(r.error().to_string().find(c.error), std::string::npos)
          << c.name << ": " << r.error().to_string();
    }
  }
}

// A record may be an object with keys or an array with values in field order. Eight channel fields
// are required and three may be left out, so arrays of 8 read and the messages speak of 11
// elements.
TEST(ChannelFormat, ReadingRules) {
  // The required values in array order, without the brackets, so that rows can append further
  // values.
  const std::string base8 = R"(1,"test",12,"1.4.0","m.json",")" + kHash + R"(","t","0.3.0")";
  // Leaving an optional field out is not the same as null: `notes`, `servers` and `args` reject
  // null, while a server's `status` accepts it. An array that is too long is counted to its end,
  // nested values included, so the row with 14 values reports 14 and not 12. Wrong types are
  // reported as soon as they are read: the `seq` rows lack several required keys, yet the type
  // error comes first. Key names are case-sensitive, and a repeated key fails even with the same
  // value.
  std::vector<Case> cases = {
      {"required keys only", channel_doc(), ""},
      {"with lists",
       channel_doc(R"(,"servers":[{"id":"a","title":"A","address":"h:1","status":null}],)"
                   R"("launch_profiles":[["p","P"]],"notes":"n")"),
       ""},
      {"notes null", channel_doc(R"(,"notes":null)"), "invalid type: null, expected a string"},
      {"servers null", channel_doc(R"(,"servers":null)"),
       "invalid type: null, expected a sequence"},
      {"args null", channel_doc(R"(,"launch_profiles":[{"id":"p","title":"P","args":null}])"),
       "invalid type: null"},
      {"array of 8", "[" + base8 + "]", ""},
      {"array of 7", R"([1,"test",12,"1.4.0","m.json","x","t"])",
       "invalid length 7, expected struct Channel with 11 elements"},
      {"array of 12", "[" + base8 + R"(,[],[],"n","extra"])",
       "invalid length 12, expected struct Channel with 11 elements"},
      {"array of 14", "[" + base8 + R"(,[],[],"n","extra",{"a":[1]},null])",
       "invalid length 14, expected struct Channel with 11 elements"},
      {"Schema is not schema",
       R"({"Schema":1,"channel":"t","seq":1,"version":"v","manifest":"m","manifest_sha256":"x",)"
       R"("published_at":"p","min_launcher":"l"})",
       "missing field `schema`"},
      {"unknown nested key skipped", channel_doc(R"(,"x":{"a":[1,{"b":[null,true]}],"c":"d"})"),
       ""},
      {"seq twice", channel_doc(R"(,"seq":12)"), "duplicate field `seq`"},
      {"notes twice", channel_doc(R"(,"notes":"a","notes":"a")"), "duplicate field `notes`"},
      {"seq fraction", R"({"schema":1,"channel":"t","seq":1.0})",
       "invalid type: floating point `1.0`"},
      {"seq string", R"({"schema":1,"channel":"t","seq":"1"})",
       "invalid type: string \"1\", expected u64"},
      {"schema too large", R"({"schema":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"not a record", R"("channel")", "expected struct Channel"},
      {"server too short", channel_doc(R"(,"servers":[["a","b"]])"),
       "invalid length 2, expected struct Server with 4 elements"},
      {"profile too short", channel_doc(R"(,"launch_profiles":[["a"]])"),
       "invalid length 1, expected struct LaunchProfile with 4 elements"},
      {"trailing text", channel_doc() + " x", "trailing characters"},
      {"trailing white space", channel_doc() + " \r\n\t", ""},
  };
  run_cases(cases, [](const std::string& d) { return Channel::deserialize(d); });
}

TEST(ChannelFormat, DefaultsAndPositions) {
  auto c = Channel::deserialize(channel_doc());
  // Stops the test on failure, since the lines below use the value.
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c->servers.empty());
  EXPECT_TRUE(c->launch_profiles.empty());
  EXPECT_EQ(c->notes, "");
  EXPECT_EQ(c->seq, 12u);

  // Uses the largest u32 and u64 values; a reader that went through a double would turn
  // 18446744073709551615 into 18446744073709551616. Object and array forms are mixed within one
  // list, and the profiles come before the servers they name, so key order does not matter.
  auto big = Channel::deserialize(
      R"({"schema":4294967295,"channel":"t","seq":18446744073709551615,"version":"v","manifest":"m",)"
      R"("manifest_sha256":"x","published_at":"p","min_launcher":"l",)"
      R"("launch_profiles":[["p","P","srv",["-a","{server.address}"]],{"id":"q","title":"Q"},)"
      R"(["r","R"]],)"
      R"("servers":[{"id":"srv","title":"S","address":"h"},{"id":"srv","title":"T","address":"i"},)"
      R"({"id":"n","title":"N","address":"j","status":null},["u","U","k","status/u.json"]]})");
  ASSERT_TRUE(big.ok()) << big.error().to_string();
  EXPECT_EQ(big->schema, 4294967295u);
  EXPECT_EQ(big->seq, 18446744073709551615u);
  ASSERT_EQ(big->launch_profiles.size(), 3u);
  EXPECT_EQ(big->launch_profiles[0].needs_server, "srv");
  // The placeholder in braces is kept as plain text; reading does not replace it with the server's
  // address.
  EXPECT_EQ(big->launch_profiles[0].args, (std::vector<std::string>{"-a", "{server.address}"}));
  // In object form a missing server is an empty optional, while missing arguments are an empty
  // list.
  EXPECT_FALSE(big->launch_profiles[1].needs_server.has_value());
  EXPECT_TRUE(big->launch_profiles[1].args.empty());
  // Two elements: the required id and title, no server, no arguments.
  EXPECT_EQ(big->launch_profiles[2].id, "r");
  EXPECT_FALSE(big->launch_profiles[2].needs_server.has_value());
  EXPECT_TRUE(big->launch_profiles[2].args.empty());
  // An absent and a null status are both no status.
  ASSERT_EQ(big->servers.size(), 4u);
  EXPECT_FALSE(big->servers[0].status.has_value());
  EXPECT_FALSE(big->servers[2].status.has_value());
  EXPECT_EQ(big->servers[3].status, "status/u.json");

  // Reading keeps both servers with the id "srv", so ids need not be unique and the lookup has to
  // settle which one wins. It returns a pointer, null when nothing matches, and compares case
  // exactly.
  ASSERT_NE(big->server("srv"), nullptr);
  EXPECT_EQ(big->server("srv")->title, "S");  // first of two equal ids
  EXPECT_EQ(big->server("SRV"), nullptr);
  EXPECT_EQ(big->server(""), nullptr);
}

// The hash is the first of four values, so `0,10,5` completes a chunk, `0,10` gives a length of 3
// and `0,10,5,1` a length of 5.
std::string chunk(const char* rest) {
  return "[\"" + kHash + "\"," + rest + "]";
}

// `files` is a whole JSON array and `extra` follows the same comma rule as in `channel_doc`. The
// total stays 10 even when the list is empty, and such documents still read, so the reader does
// not compare the total with the files.
std::string manifest_doc(const std::string& files, const std::string& extra = "") {
  return R"({"schema":1,"product":"game","version":"1.4.0","build":{},)"
         R"("chunking":{"algo":"fastcdc","min":1,"avg":2,"max":16,"hash":"sha256","compression":"zstd"},)"
         R"("chunk_base":"","launch":{"exe":"Game.exe"},"total_size":10,"files":)" +
         files + extra + "}";
}

TEST(ManifestFormat, ReadingRules) {
  // A valid entry in object form with `exec` left out, which the first row shows to be optional.
  const std::string file = R"({"path":"Game.exe","size":10,"sha256":")" + kHash +
                           R"(","chunks":[)" + chunk("0,10,5") + "]}";
  // Several documents here are only fragments, such as one holding just a `launch` array with
  // three values. They still give the expected message because a bad value is reported before the
  // check for missing keys. Integer limits are tested on both sides: 4294967296 is one too large
  // for u32, while 18446744073709551615 still fits u64. A value written as `-0`, `1.0` or `1e0` is
  // not accepted as an unsigned integer. Unknown keys are skipped, but their values must still be
  // well-formed JSON, so `[1,,2]` fails.
  std::vector<Case> cases = {
      {"minimal", manifest_doc("[" + file + "]"), ""},
      {"mirrors null", manifest_doc("[]", R"(,"mirrors":null)"), "invalid type: null"},
      {"preserve null", manifest_doc("[]", R"(,"preserve":null)"), "invalid type: null"},
      {"exec as 1", manifest_doc(R"([{"path":"a","size":1,"sha256":"x","exec":1,"chunks":[]}])"),
       "invalid type: integer `1`, expected a boolean"},
      {"chunk with 5 values",
       manifest_doc(R"([{"path":"a","size":1,"sha256":"x","chunks":[)" + chunk("0,10,5,1") + "]}]"),
       "invalid length 5, expected struct ChunkRef with 4 elements"},
      {"chunk with 3 values",
       manifest_doc(R"([{"path":"a","size":1,"sha256":"x","chunks":[)" + chunk("0,10") + "]}]"),
       "invalid length 3, expected struct ChunkRef with 4 elements"},
      {"s too large",
       manifest_doc(R"([{"path":"a","size":1,"sha256":"x","chunks":[)" + chunk("0,4294967296,5") +
                    "]}]"),
       "expected u32"},
      {"o at its maximum",
       manifest_doc(R"([{"path":"a","size":1,"sha256":"x","chunks":[)" +
                    chunk("18446744073709551615,1,1") + "]}]"),
       ""},
      {"size -0", manifest_doc(R"([{"path":"a","size":-0,"sha256":"x","chunks":[]}])"),
       "invalid value: integer `-0`, expected u64"},
      {"file without chunks", manifest_doc(R"([{"path":"a","size":1,"sha256":"x"}])"),
       "missing field `chunks`"},
      {"launch without exe",
       R"({"schema":1,"product":"g","version":"v","build":{},"chunking":{"algo":"a","min":1,"avg":1,"max":1,"hash":"h","compression":"c"},"chunk_base":"","launch":{"working_dir":"x"},"total_size":0,"files":[]})",
       "missing field `exe`"},
      {"chunking without max",
       R"({"schema":1,"product":"g","version":"v","build":{},"chunking":{"algo":"a","min":1,"avg":1,"hash":"h","compression":"c"}})",
       "missing field `max`"},
      {"no build",
       R"({"schema":1,"product":"g","version":"v","chunking":{"algo":"a","min":1,"avg":1,"max":1,"hash":"h","compression":"c"},"chunk_base":"","launch":{"exe":"x"},"total_size":0,"files":[]})",
       "missing field `build`"},
      {"schema 1.0", R"({"schema":1.0})", "floating point"},
      {"schema 1e0", R"({"schema":1e0})", "floating point"},
      {"version twice", manifest_doc("[]", R"(,"version":"1.4.0")"), "duplicate field `version`"},
      {"only Version",
       R"({"schema":1,"product":"g","Version":"v","build":{},"chunking":{"algo":"a","min":1,"avg":1,"max":1,"hash":"h","compression":"c"},"chunk_base":"","launch":{"exe":"x"},"total_size":0,"files":[]})",
       "missing field `version`"},
      {"unknown array of objects skipped", manifest_doc("[]", R"(,"extra":[{"a":1},{"b":[2]}])"),
       ""},
      {"unknown malformed value", manifest_doc("[]", R"(,"extra":[1,,2])"), "expected value"},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest_doc("[]"), "expected value at line 1 column 1"},
      {"second object", manifest_doc("[]") + "{}", "trailing characters"},
      {"comma after", manifest_doc("[]") + ",", "trailing characters"},
      {"launch too long", R"({"launch":["a","b","c"]})",
       "invalid length 3, expected struct LaunchInfo with 2 elements"},
      {"build as array of 6", R"({"build":["","","","","",""]})",
       "invalid length 6, expected struct BuildInfo with 5 elements"},
      {"cut short", "[1", "EOF"},
      {"manifest as number", "7", "expected struct Manifest"},
      {"white space after", manifest_doc("[]") + " \r\n\t ", ""},
  };
  // Every key of a chunking record is required.
  const char* chunking_keys[] = {"algo", "min", "avg", "max", "hash", "compression"};
  // Adds one row for each key, with the other five present, so the message can only be about the
  // key left out.
  for (const char* left_out : chunking_keys) {
    std::string members;
    for (const char* k : chunking_keys) {
      // Compares pointers, not text. This works because both loops walk the same array.
      if (k == left_out) continue;
      // The values need the right type, or a type error would hide the missing field. Without
      // `algo` the result is `"min":1,"avg":1,"max":1,"hash":"x","compression":"x"`.
      members +=
          std::string(members.empty() ? "" : ",") + "\"" + k + "\":" +
          (std::string(k) == "min" || std::string(k) == "avg" || std::string(k) == "max" ? "1"
                                                                                         : "\"x\"");
    }
    cases.push_back({std::string("chunking without ") + left_out,
                     R"({"schema":1,"product":"g","version":"v","build":{},"chunking":{)" +
                         members +
                         R"(},"chunk_base":"","launch":{"exe":"x"},"total_size":0,"files":[]})",
                     std::string("missing field `") + left_out + "`"});
  }
  run_cases(cases, [](const std::string& d) { return Manifest::deserialize(d); });
}

TEST(ManifestFormat, DefaultsAndArrayForms) {
  // The template already contains an empty `build`, so the extra one makes this document fail.
  auto m = Manifest::deserialize(
      manifest_doc(R"([["Game.exe",10,")" + kHash + R"(",true,[)" + chunk("0,10,5") + "]]]",
                   R"(,"build":{"source":"ci"})"));
  // "build" twice is a duplicate: check the reader said so, then read a clean one.
  ASSERT_FALSE(m.ok());
  m = Manifest::deserialize(manifest_doc(R"([{"path":"Game.exe","size":10,"sha256":")" + kHash +
                                         R"(","chunks":[)" + chunk("0,10,5") + "]}]"));
  ASSERT_TRUE(m.ok()) << m.error().to_string();
  EXPECT_FALSE(m->files[0].exec);
  // The joined text is empty only if each of the five fields is empty, so one check covers the
  // defaults of the whole record.
  EXPECT_EQ(m->build.source + m->build.built_at + m->build.ue + m->build.config + m->build.platform,
            "");
  EXPECT_EQ(m->chunking.algo, "fastcdc");
  EXPECT_EQ(m->chunking.compression, "zstd");
  // Arrays may stop early where the remaining fields are optional: `build` gives one of five
  // values and `launch` one of two, while `chunking` must give its six. In a file entry `exec`
  // stands before the chunks, so the array form has to state it.
  m = Manifest::deserialize(
      R"({"schema":1,"product":"g","version":"v","build":["ci"],"chunking":["a",1,2,3,"h","c"],)"
      R"("chunk_base":"","launch":["bin/Game"],"total_size":10,"files":[["Game.exe",10,")" +
      kHash + R"(",true,[)" + chunk("0,10,5") + "]]]}");
  ASSERT_TRUE(m.ok()) << m.error().to_string();
  EXPECT_EQ(m->build.source, "ci");
  EXPECT_EQ(m->build.platform, "");
  // The three numbers differ, so a mix-up in the field order would show here.
  EXPECT_EQ(m->chunking.max, 3u);
  EXPECT_EQ(m->launch.exe, "bin/Game");
  EXPECT_EQ(m->launch.working_dir, "");
  EXPECT_TRUE(m->mirrors.empty());
  EXPECT_TRUE(m->preserve.empty());
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_TRUE(m->files[0].exec);
  ASSERT_EQ(m->files[0].chunks.size(), 1u);
  // The values 10 and 5 also differ, so swapping the last two fields of a chunk would be noticed.
  EXPECT_EQ(m->files[0].chunks[0].h, kHash);
  EXPECT_EQ(m->files[0].chunks[0].s, 10u);
  EXPECT_EQ(m->files[0].chunks[0].cs, 5u);
}

// The SHA-256 of empty input, which agrees with the size of 0 in the entry that uses it.
const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Fixes the layout byte for byte: one space of indent per level, a fixed key order, null for
// versions that are not set, an empty map on one line and a final newline.
TEST(StateFormat, FreshStateIsExact) {
  State s;
  s.channel = "test";
  const std::string text = s.to_json();
  EXPECT_EQ(text,
            "{\n \"schema\": 1,\n \"channel\": \"test\",\n \"installed_version\": null,\n"
            " \"seen_seq\": 0,\n \"phase\": \"ready\",\n \"target_version\": null,\n"
            " \"files\": {}\n}\n");
  // The count is in bytes with one byte per line end, so a carriage return would change it.
  EXPECT_EQ(text.size(), 139u);
}

// Adds a file entry to show the deeper indents, then changes the state to cover escaping, number
// limits and order before reading it back.
TEST(StateFormat, InstalledStateIsExactAndRoundTrips) {
  State s;
  s.channel = "test";
  s.installed_version = "1.4.0";
  s.seen_seq = 12;
  s.files["VARGA_FIELD/Content/empty.txt"] = FileState{0, 1700000000, kEmptySha};
  EXPECT_EQ(s.to_json(), std::string("{\n \"schema\": 1,\n \"channel\": \"test\",\n"
                                     " \"installed_version\": \"1.4.0\",\n \"seen_seq\": 12,\n"
                                     " \"phase\": \"ready\",\n \"target_version\": null,\n"
                                     " \"files\": {\n  \"VARGA_FIELD/Content/empty.txt\": {\n"
                                     "   \"size\": 0,\n   \"mtime\": 1700000000,\n"
                                     "   \"sha256\": \"") +
                             kEmptySha + "\"\n  }\n }\n}\n");

  s.phase = Phase::Committing;
  s.target_version = "2.0 \"beta\"\x01/Ж";
  // `mtime` is signed, so times before the epoch must survive, whereas `size` uses the full
  // unsigned range in the next entry.
  s.files["VARGA_FIELD/alpha.pak"] = FileState{5, -5, "b"};
  s.files["VARGA_FIELD/Zeta.pak"] = FileState{18446744073709551615u, 0, "c"};
  const std::string text = s.to_json();
  // Paths are written in byte order and not in the order they were added: `Z` is 0x5A and `a` is
  // 0x61, so Zeta comes first.
  EXPECT_LT(text.find("Zeta.pak"), text.find("alpha.pak"));
  EXPECT_NE(text.find("\"mtime\": -5"), std::string::npos);
  EXPECT_NE(text.find(R"("2.0 \"beta\"\u0001/Ж")"), std::string::npos);
  auto back = State::from_json(text);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  // Compares the whole state, so a field lost in writing or reading shows up here even if no line
  // above looks for it.
  EXPECT_EQ(back.value(), s);
}

// Only `schema` and `channel` are required. Here too a record can be an array, and the row with
// six values leaves out just the file map.
TEST(StateFormat, ReadingRules) {
  // A phase is either its lower-case name or an object with that single name and a null value, so
  // `"ready"` and `{"ready":null}` are both read; two names or a value other than null fail. Null
  // is accepted for the two versions, where it means not set, but not for `seen_seq`, `phase` or
  // `files`. Schema 7 reads without error, so judging the schema number is left to the caller.
  // Repeated keys fail in the state and in a file entry.
  std::vector<Case> cases = {
      {"empty object", "{}", "missing field `schema`"},
      {"schema and channel only", R"({"schema":1,"channel":"t"})", ""},
      {"missing channel", R"({"schema":1})", "missing field `channel`"},
      {"unknown keys anywhere",
       R"({"schema":7,"x":[{}],"channel":"t","files":{"a":{"size":1,"mtime":2,"sha256":"h","y":null}}})",
       ""},
      {"phase Ready", R"({"schema":1,"channel":"t","phase":"Ready"})",
       "unknown variant `Ready`, expected one of `ready`, `downloading`, `committing`, `broken`"},
      {"phase object form", R"({"schema":1,"channel":"t","phase":{"committing":null}})", ""},
      {"phase ready", R"({"schema":1,"channel":"t","phase":"ready"})", ""},
      {"phase ready object form", R"({"schema":1,"channel":"t","phase":{"ready":null}})", ""},
      {"phase object with two names",
       R"({"schema":1,"channel":"t","phase":{"ready":null,"broken":null}})", "expected variant"},
      {"phase object with value", R"({"schema":1,"channel":"t","phase":{"ready":1}})",
       "expected null"},
      {"phase null", R"({"schema":1,"channel":"t","phase":null})", "expected variant identifier"},
      {"seen_seq -1", R"({"schema":1,"channel":"t","seen_seq":-1})", "expected u64"},
      {"seen_seq 1.5", R"({"schema":1,"channel":"t","seen_seq":1.5})", "floating point"},
      {"seen_seq null", R"({"schema":1,"channel":"t","seen_seq":null})", "invalid type: null"},
      {"versions null",
       R"({"schema":1,"channel":"t","installed_version":null,"target_version":null})", ""},
      {"files null", R"({"schema":1,"channel":"t","files":null})",
       "invalid type: null, expected a map"},
      {"file state missing sha", R"({"schema":1,"channel":"t","files":{"a":{"size":1,"mtime":2}}})",
       "missing field `sha256`"},
      {"file state twice size",
       R"({"schema":1,"channel":"t","files":{"a":{"size":1,"size":1,"mtime":2,"sha256":"h"}}})",
       "duplicate field `size`"},
      {"file state as array", R"({"schema":1,"channel":"t","files":{"a":[1,-2,"h"]}})", ""},
      {"file state short array", R"({"schema":1,"channel":"t","files":{"a":[1,2]}})",
       "invalid length 2, expected struct FileState with 3 elements"},
      {"channel twice", R"({"schema":1,"channel":"t","channel":"t"})", "duplicate field `channel`"},
      {"array form", R"([1,"t",null,3,"downloading","2.0"])", ""},
      {"array of 1", R"([1])", "invalid length 1, expected struct State with 7 elements"},
      {"array of 8", R"([1,"t",null,0,"ready",null,{},1])",
       "invalid length 8, expected struct State with 7 elements"},
      {"trailing", R"({"schema":1,"channel":"t"} 1)", "trailing characters"},
      {"string as state", R"("x")", "expected struct State"},
  };
  run_cases(cases, [](const std::string& d) { return State::from_json(d); });
}

TEST(StateFormat, LoadedValues) {
  // The keys are in reverse order, and the result must equal a new `State` with only the channel
  // set. Leaving a field out therefore gives the same value as the default in the type.
  auto minimal = State::from_json(R"({"channel":"t","schema":1})");
  ASSERT_TRUE(minimal.ok()) << minimal.error().to_string();
  State fresh;
  fresh.channel = "t";
  EXPECT_EQ(minimal.value(), fresh);

  // Path "b" occurs twice. The file map accepts this, unlike the fields of a record, and the later
  // entry replaces the earlier one, so size 1 becomes 9 and two files remain.
  auto s = State::from_json(
      R"({"schema":7,"channel":"t","seen_seq":3,"phase":{"broken":null},"unknown_top":{"k":[1]},)"
      R"("files":{"b":{"size":1,"mtime":-5,"sha256":"x"},"a":[2,3,"y"],)"
      R"("b":{"size":9,"unknown_inner":"v","mtime":0,"sha256":"z"}}})");
  ASSERT_TRUE(s.ok()) << s.error().to_string();
  EXPECT_EQ(s->schema, 7u);
  EXPECT_EQ(s->phase, Phase::Broken);
  ASSERT_EQ(s->files.size(), 2u);
  EXPECT_EQ(s->files.at("b").size, 9u);  // a repeated path keeps the last value
  // The map is sorted by path, so "a" comes first although "b" was read before it.
  EXPECT_EQ(s->files.begin()->first, "a");
  // Unknown keys are dropped on writing; the schema stays as read.
  const std::string text = s->to_json();
  EXPECT_NE(text.find("\"schema\": 7"), std::string::npos);
  // Both unknown keys begin with this word, so one search covers the top level and the file entry.
  EXPECT_EQ(text.find("unknown"), std::string::npos) << text;
}

}  // namespace
