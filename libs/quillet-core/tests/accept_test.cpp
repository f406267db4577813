/*
 * Tests how signed channel records and manifests are accepted, and above all the order of the
 * checks: many cases break two rules at once and expect the error of the earlier one. Table cases
 * start from a fresh valid document, apply a change and compare the error code and text with an
 * expected string, where "" means accepted. Channel changes are signed again after the edit. The
 * manifest's structure is tested directly on the struct, while its signature, digest and version
 * are tested on serialized bytes.
 */
#include "quillet-core/accept.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "quillet-core/hash.h"
#include "quillet-core/keys.h"
#include "test_signer.h"

using quillet::accept_channel;
using quillet::accept_manifest;
using quillet::ChunkRef;
using quillet::FileEntry;
using quillet::Manifest;
using quillet::PublicKeyEntry;
using quillet::validate_manifest;
using Json = nlohmann::ordered_json;

namespace {

using Signer = testing_support::TestSigner;

// One signer shared by the tests and built on first use. trusted() reads its key line, so what it
// signs is accepted under the id "k1".
const Signer& signer() {
  static const Signer s("k1", 7);
  return s;
}

std::vector<PublicKeyEntry> trusted() {
  auto keys = quillet::parse_keys(signer().key_line());
  EXPECT_TRUE(keys);
  // EXPECT_TRUE records a failure but goes on, so an empty list is returned then and value() is
  // not called on an error.
  return keys ? std::move(keys).value() : std::vector<PublicKeyEntry>{};
}

// The code the engine gives each variant, in declaration order.
const char* code_of(quillet::CoreErrorKind kind) {
  // Indexed by the variant's number, so the list must change in step with the enum, at the same
  // position.
  static const char* const codes[] = {"E_IO",       "E_JSON",    "E_SIG",  "E_SIG_KEY", "E_PATH",
                                      "E_MANIFEST", "E_CHANNEL", "E_SEQ",  "E_SCHEMA",  "E_CHUNK",
                                      "E_FILEHASH", "E_KEY",     "E_OTHER"};
  return codes[static_cast<int>(kind)];
}

// "" when accepted, else the error's code and display text.
template <class T>
std::string outcome(const quillet::CoreResult<T>& r) {
  // An error reads as code, space, text, for example "E_SCHEMA неподдерживаемая схема 2". With the
  // code in front, tests can also compare by prefix.
  return r ? "" : std::string(code_of(r.error().kind())) + " " + r.error().display();
}

// Has the form of a SHA-256 digest in lower-case hex; the channel checks look at the form alone.
const std::string kDigest(64, 'c');

// A record that is accepted under the name "test" with a floor of up to 12. The cases edit a few
// fields of it, so the rest must stay valid: "vps" needs the server "eu" listed here, and
// "offline" needs none.
Json channel_doc() {
  return Json{
      {"schema", 1},
      {"channel", "test"},
      {"seq", 12},
      {"version", "1.4.0"},
      {"manifest", "manifests/1.4.0.json"},
      {"manifest_sha256", kDigest},
      {"published_at", "2024-05-01T10:00:00Z"},
      {"min_launcher", "0.3.0"},
      {"servers", Json::array({{{"id", "eu"}, {"title", "EU"}, {"address", "eu.example:7777"}}})},
      {"launch_profiles", Json::array({{{"id", "vps"}, {"title", "Online"}, {"needs_server", "eu"}},
                                       {{"id", "offline"}, {"title", "Offline"}}})},
  };
}

// Takes the signature separately, so a test can pair bytes with a signature that does not fit
// them. The default floor equals the record's seq, the highest floor that record still passes.
std::string channel_outcome(const std::string& bytes, const std::string& sig,
                            std::uint64_t floor = 12, std::string_view name = "test") {
  return outcome(accept_channel(bytes, sig, trusted(), name, floor));
}

// Signs after the change, so the signature holds and the outcome comes from the content checks.
std::string channel_outcome(const Json& doc, std::uint64_t floor = 12) {
  std::string bytes = doc.dump();
  return channel_outcome(bytes, signer().sign(bytes), floor);
}

TEST(AcceptChannel, ReturnsTheRecordWhenEverythingHolds) {
  // Indented here, compact in the helper above: the signature covers bytes, not values, so either
  // layout is accepted as long as the same bytes are signed and passed.
  std::string bytes = channel_doc().dump(1);
  auto r = accept_channel(bytes, signer().sign(bytes), trusted(), "test", 12);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->seq, 12u);
  EXPECT_EQ(r->manifest, "manifests/1.4.0.json");
  EXPECT_EQ(r->launch_profiles.size(), 2u);
}

// Bytes that are not JSON show the order: a bad signature must be reported first, though parsing
// would fail too.
TEST(AcceptChannel, SignatureIsCheckedBeforeAnythingIsRead) {
  const std::string not_json = "definitely { not json";
  // Shares the id "k1" with the trusted signer but not its number, so the id is found and the
  // signature does not match: E_SIG. The next signer is the reverse, an unlisted id with the same
  // number, and gives E_SIG_KEY.
  const Signer stranger("k1", 8);
  const Signer other_id("k2", 7);
  EXPECT_EQ(channel_outcome(not_json, stranger.sign(not_json)),
            "E_SIG подпись неверна: не совпадает");
  // rfind from position 0 can match at the start alone, so this compares a prefix and leaves the
  // rest of the text open.
  EXPECT_EQ(channel_outcome(not_json, other_id.sign(not_json)).rfind("E_SIG_KEY ", 0), 0u);
  // Signed over other bytes: one byte more at the end.
  std::string bytes = channel_doc().dump();
  EXPECT_EQ(channel_outcome(bytes + " ", signer().sign(bytes)),
            "E_SIG подпись неверна: не совпадает");
  // Once the signature holds, bad JSON is reported as such.
  EXPECT_EQ(channel_outcome(not_json, signer().sign(not_json)).rfind("E_JSON JSON: ", 0), 0u);
}

// Cases with two faults pin the order: schema before seq, seq before channel name, digest before
// manifest path, path before profiles.
TEST(AcceptChannel, ContentChecksInOrder) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::uint64_t floor;
    const char* outcome;
  };
  // A seq equal to the floor passes, so the same record can be accepted again, while 11 against 12
  // is a rollback. The digest must have exactly 64 characters and no capitals, as 63, 65 and "C"
  // show. Channel names and server ids are compared with letter case.
  const Case cases[] = {
      {"seq equal to the floor", [](Json&) {}, 12, ""},
      {"seq above the floor", [](Json&) {}, 0, ""},
      {"schema before seq",
       [](Json& d) {
         // Both fields are wrong, since 3 is below the floor of 12, yet the schema error must win.
         d["schema"] = 2;
         d["seq"] = 3;
       },
       12, "E_SCHEMA неподдерживаемая схема 2"},
      {"seq below the floor", [](Json& d) { d["seq"] = 11; }, 12,
       "E_SEQ откат seq: получен 11, уже видели 12"},
      {"seq before the channel name",
       [](Json& d) {
         // With a floor of 1, seq 0 is a rollback, and the name differs from "test" as well.
         d["seq"] = 0;
         d["channel"] = "beta";
       },
       1, "E_SEQ откат seq: получен 0, уже видели 1"},
      {"channel name in other case", [](Json& d) { d["channel"] = "Test"; }, 12,
       "E_CHANNEL файл канала отклонён: ожидался test, пришёл Test"},
      {"upper-case digest", [](Json& d) { d["manifest_sha256"] = std::string(64, 'C'); }, 12,
       "E_CHANNEL файл канала отклонён: manifest_sha256"},
      {"63-character digest", [](Json& d) { d["manifest_sha256"] = std::string(63, 'c'); }, 12,
       "E_CHANNEL файл канала отклонён: manifest_sha256"},
      {"65-character digest", [](Json& d) { d["manifest_sha256"] = std::string(65, 'c'); }, 12,
       "E_CHANNEL файл канала отклонён: manifest_sha256"},
      {"digest before the manifest path",
       [](Json& d) {
         // Either value alone would be refused; the digest's E_CHANNEL must come ahead of the
         // path's E_PATH.
         d["manifest_sha256"] = "x";
         d["manifest"] = "../m.json";
       },
       12, "E_CHANNEL файл канала отклонён: manifest_sha256"},
      {"manifest path outside", [](Json& d) { d["manifest"] = "../m.json"; }, 12,
       "E_PATH недопустимый путь в манифесте: \"../m.json\": компонент . или .."},
      {"manifest path before the profiles",
       [](Json& d) {
         // The absolute path must be reported ahead of the unknown server "us".
         d["manifest"] = "/m.json";
         d["launch_profiles"][0]["needs_server"] = "us";
       },
       12, "E_PATH недопустимый путь в манифесте: \"/m.json\": абсолютный путь"},
      {"profile needs an unknown server",
       [](Json& d) {
         // Two profiles now point at unknown servers. The expected text names "offline" and "us",
         // the first in list order, not "third" and "ru".
         d["launch_profiles"][1]["needs_server"] = "us";
         d["launch_profiles"].push_back({{"id", "third"}, {"title", "T"}, {"needs_server", "ru"}});
       },
       12, "E_CHANNEL файл канала отклонён: профиль offline ссылается на неизвестный сервер us"},
      {"server id in other case", [](Json& d) { d["launch_profiles"][0]["needs_server"] = "EU"; },
       12, "E_CHANNEL файл канала отклонён: профиль vps ссылается на неизвестный сервер EU"},
      {"no profiles, no servers",
       [](Json& d) {
         // Both lists may be absent. They go together, since a profile still needing "eu" would
         // refer to a missing server.
         d.erase("servers");
         d.erase("launch_profiles");
       },
       12, ""},
  };
  for (const auto& c : cases) {
    Json doc = channel_doc();
    c.change(doc);
    EXPECT_EQ(channel_outcome(doc, c.floor), c.outcome) << c.what;
  }
}

// The path rule first, then what would change the path's meaning as a URL.
TEST(AcceptChannel, ManifestPathMustMeanTheSameAsAUrl) {
  struct Case {
    const char* path;
    const char* outcome_prefix;
  };
  // "%" and "#" pass the path rule but would change the meaning of a URL, so they give E_CHANNEL.
  // "?" is already among the characters the path rule forbids and gives E_PATH. In the last two
  // cases both rules would object, and the path rule is reported.
  const Case cases[] = {
      {"%2e%2e/%2e%2e/m.json", "E_CHANNEL файл канала отклонён: manifest \""},
      {"manifests/m.json#f", "E_CHANNEL файл канала отклонён: manifest \""},
      {"manifests/m%20.json", "E_CHANNEL файл канала отклонён: manifest \""},
      {"manifests/1.4.0.json?x=1", "E_PATH недопустимый путь в манифесте: "},
      {"m.json?", "E_PATH недопустимый путь в манифесте: "},
      {"../m%20.json",
       "E_PATH недопустимый путь в манифесте: \"../m%20.json\": компонент . или .."},
      {"/m#.json", "E_PATH недопустимый путь в манифесте: \"/m#.json\": абсолютный путь"},
  };
  for (const auto& c : cases) {
    Json doc = channel_doc();
    doc["manifest"] = c.path;
    const std::string got = channel_outcome(doc);
    EXPECT_EQ(got.rfind(c.outcome_prefix, 0), 0u) << c.path << ": " << got;
  }
}

TEST(AcceptChannel, VersionMustBeOnePlainFileName) {
  struct Case {
    const char* version;
    bool ok;
  };
  // "a/b" would do as a relative path but has two components, so it is refused as a version. The
  // other refusals match the path rules: "CON" is a device name in whatever letter case, "1.4."
  // ends in a dot, "C:x" has a colon. An inner space, "+" and non-ASCII letters pass.
  const Case cases[] = {
      {"1.4.0", true},          {"1.4.0-beta+7", true}, {"версия 2", true}, {"../../state", false},
      {"a/b", false},           {"..", false},          {"", false},        {"CON", false},
      {"1.4.", false},          {".morvane", false},    {"a\\b", false},    {"C:x", false},
      {"x.morvane-new", false},
  };
  for (const auto& c : cases) {
    Json doc = channel_doc();
    doc["version"] = c.version;
    std::string out = channel_outcome(doc);
    if (c.ok) {
      EXPECT_EQ(out, "") << c.version;
    } else {
      // The message goes on with the quoted version, so the comparison ends at the opening quote.
      EXPECT_EQ(out.rfind("E_CHANNEL файл канала отклонён: version \"", 0), 0u)
          << c.version << ": " << out;
    }
  }
}

// ---- manifests ----

FileEntry file(std::string path, std::vector<std::uint32_t> chunk_sizes) {
  // Builds a consistent entry: offsets are running sums of the chunk sizes, and the file size is
  // their total. Sizes 16, 16 and 5 give offsets 0, 16 and 32 and a file size of 37; an empty list
  // gives 0. The stored size is 3 whatever the chunk's length.
  FileEntry f;
  f.path = std::move(path);
  f.sha256 = std::string(64, 'a');
  std::uint64_t o = 0;
  for (std::uint32_t s : chunk_sizes) {
    f.chunks.push_back(ChunkRef{std::string(64, 'b'), o, s, 3});
    o += s;
  }
  f.size = o;
  return f;
}

// Valid as built, which the first case below confirms. Later cases depend on its numbers:
// chunking.max is 16, so the 16-byte chunks sit exactly on the limit, and the file sizes 37, 0 and
// 1 add up to 38.
Manifest good_manifest() {
  Manifest m;
  m.schema = 1;
  m.product = "morvane";
  m.version = "1.4.0";
  m.chunking = {"fastcdc", 1024, 4096, 16, "sha256", "zstd"};
  m.chunk_base = "chunks/";
  m.launch = {"VARGA_FIELD/Binaries/Game.exe", "VARGA_FIELD/Binaries"};
  m.files = {file("VARGA_FIELD/Binaries/Game.exe", {16, 16, 5}), file("Данные/пусто.txt", {}),
             file("VARGA_FIELD/Content/base.pak", {1})};
  m.total_size = 38;
  return m;
}

// Cases with two faults pin the order: schema before chunking, chunk hash before chunk bounds,
// chunk bounds before the stored-size bound, files before the total, total before the exe.
TEST(ValidateManifest, ChecksInOrder) {
  struct Case {
    const char* what;
    std::function<void(Manifest&)> change;
    const char* outcome;
  };
  // The largest chunking.max accepted: this value passes and one more is refused.
  const std::uint32_t k16MiB = 16 * 1024 * 1024;
  // Several outcomes hang on small numbers: offset 17 after 16 bytes is a gap, 31 after 32 bytes
  // an overlap. The path rule sees chunk_base without its trailing slashes, so "//" is refused as
  // an empty path although "" itself is allowed, and "../c" is a path error before the missing
  // slash is noticed. Duplicates and launch.exe are looked up without regard to letter case;
  // digests must be lower case.
  const Case cases[] = {
      {"as built", [](Manifest&) {}, ""},
      {"schema first",
       [](Manifest& m) {
         // A max of 0 would be refused too; the schema must be reported first.
         m.schema = 2;
         m.chunking.max = 0;
       },
       "E_SCHEMA неподдерживаемая схема 2"},
      {"max 0", [](Manifest& m) { m.chunking.max = 0; },
       "E_MANIFEST манифест повреждён: chunking.max вне пределов"},
      {"max 16 MiB", [&](Manifest& m) { m.chunking.max = k16MiB; }, ""},
      {"max above 16 MiB", [&](Manifest& m) { m.chunking.max = k16MiB + 1; },
       "E_MANIFEST манифест повреждён: chunking.max вне пределов"},
      {"empty chunk_base", [](Manifest& m) { m.chunk_base = ""; }, ""},
      {"chunk_base with two slashes", [](Manifest& m) { m.chunk_base = "a/chunks//"; }, ""},
      {"chunk_base without slash", [](Manifest& m) { m.chunk_base = "chunks"; },
       "E_MANIFEST манифест повреждён: chunk_base должен оканчиваться /"},
      {"chunk_base of slashes", [](Manifest& m) { m.chunk_base = "//"; },
       "E_PATH недопустимый путь в манифесте: \"\": пустой путь"},
      {"chunk_base outside", [](Manifest& m) { m.chunk_base = "../c"; },
       "E_PATH недопустимый путь в манифесте: \"../c\": компонент . или .."},
      {"bad exe path", [](Manifest& m) { m.launch.exe = "C:/x.exe"; },
       "E_PATH недопустимый путь в манифесте: \"C:/x.exe\": двоеточие (диск или ADS)"},
      {"empty working folder", [](Manifest& m) { m.launch.working_dir = ""; }, ""},
      {"bad working folder", [](Manifest& m) { m.launch.working_dir = "a/../.."; },
       "E_PATH недопустимый путь в манифесте: \"a/../..\": компонент . или .."},
      {"bad file path", [](Manifest& m) { m.files[1].path = ".morvane/state.json"; },
       "E_PATH недопустимый путь в манифесте: \".morvane/state.json\": служебная папка .morvane"},
      {"duplicate in other case",
       [](Manifest& m) { m.files.push_back(file("данные/ПУСТО.TXT", {})); },
       "E_MANIFEST манифест повреждён: дубликат пути данные/ПУСТО.TXT"},
      {"upper-case file digest", [](Manifest& m) { m.files[2].sha256 = std::string(64, 'A'); },
       "E_MANIFEST манифест повреждён: sha256 файла VARGA_FIELD/Content/base.pak"},
      {"short chunk hash", [](Manifest& m) { m.files[0].chunks[1].h = "b"; },
       "E_MANIFEST манифест повреждён: хеш чанка в VARGA_FIELD/Binaries/Game.exe"},
      {"gap", [](Manifest& m) { m.files[0].chunks[1].o = 17; },
       "E_MANIFEST манифест повреждён: чанки VARGA_FIELD/Binaries/Game.exe не непрерывны или вне "
       "лимитов"},
      {"overlap", [](Manifest& m) { m.files[0].chunks[2].o = 31; },
       "E_MANIFEST манифест повреждён: чанки VARGA_FIELD/Binaries/Game.exe не непрерывны или вне "
       "лимитов"},
      {"chunk of size 0",
       [](Manifest& m) {
         // The file size and the total go down with the chunk, so the sums still agree (37 + 0 + 0
         // = 37) and the zero length is the one fault left.
         m.files[2].chunks[0].s = 0;
         m.files[2].size = 0;
         m.total_size = 37;
       },
       "E_MANIFEST манифест повреждён: чанки VARGA_FIELD/Content/base.pak не непрерывны или вне "
       "лимитов"},
      {"chunk above max", [](Manifest& m) { m.chunking.max = 15; },
       "E_MANIFEST манифест повреждён: чанки VARGA_FIELD/Binaries/Game.exe не непрерывны или вне "
       "лимитов"},
      {"stored size 0", [](Manifest& m) { m.files[2].chunks[0].cs = 0; },
       "E_MANIFEST манифест повреждён: чанки VARGA_FIELD/Content/base.pak не непрерывны или вне "
       "лимитов"},
      {"stored size above the compressed bound of max",
       [](Manifest& m) {
         // The bound follows from chunking.max, here 16, and not from this chunk's single byte.
         // One above it is refused; the bound itself passes in a later case.
         m.files[2].chunks[0].cs =
             static_cast<std::uint32_t>(ZSTD_COMPRESSBOUND(m.chunking.max)) + 1;
       },
       "E_MANIFEST манифест повреждён: сжатый размер чанка в VARGA_FIELD/Content/base.pak больше "
       "предела для chunking.max"},
      {"chunk bounds before the stored-size bound",
       [](Manifest& m) {
         m.files[2].chunks[0].cs =
             static_cast<std::uint32_t>(ZSTD_COMPRESSBOUND(m.chunking.max)) + 1;
         // A file's first chunk must start at 0, so this breaks the bounds rule as well, and that
         // rule is reported first.
         m.files[2].chunks[0].o = 1;
       },
       "E_MANIFEST манифест повреждён: чанки VARGA_FIELD/Content/base.pak не непрерывны или вне "
       "лимитов"},
      {"stored size at the compressed bound of max",
       [](Manifest& m) {
         m.files[2].chunks[0].cs = static_cast<std::uint32_t>(ZSTD_COMPRESSBOUND(m.chunking.max));
       },
       ""},
      {"chunk hash before chunk bounds",
       [](Manifest& m) {
         // Both faults sit in one chunk: the upper-case hash must win over the stored size of 0.
         m.files[0].chunks[0].h = std::string(64, 'B');
         m.files[0].chunks[0].cs = 0;
       },
       "E_MANIFEST манифест повреждён: хеш чанка в VARGA_FIELD/Binaries/Game.exe"},
      {"chunks short of the size", [](Manifest& m) { m.files[0].size = 38; },
       "E_MANIFEST манифест повреждён: сумма чанков VARGA_FIELD/Binaries/Game.exe != size"},
      {"no chunks but a size", [](Manifest& m) { m.files[1].size = 1; },
       "E_MANIFEST манифест повреждён: сумма чанков Данные/пусто.txt != size"},
      {"total off by one", [](Manifest& m) { m.total_size = 39; },
       "E_MANIFEST манифест повреждён: total_size"},
      {"files before the total",
       [](Manifest& m) {
         // A total of 0 does not fit the files either, yet the fault inside a file is reported
         // first.
         m.total_size = 0;
         m.files[2].chunks[0].cs = 0;
       },
       "E_MANIFEST манифест повреждён: чанки VARGA_FIELD/Content/base.pak не непрерывны или вне "
       "лимитов"},
      {"exe in other case", [](Manifest& m) { m.launch.exe = "varga_field/binaries/GAME.EXE"; },
       ""},
      {"exe not among the files", [](Manifest& m) { m.launch.exe = "VARGA_FIELD/Game.exe"; },
       "E_MANIFEST манифест повреждён: launch.exe отсутствует в files"},
      {"total before the exe",
       [](Manifest& m) {
         // Both are wrong: x.exe is not listed, and 1 is not the sum of 38.
         m.launch.exe = "x.exe";
         m.total_size = 1;
       },
       "E_MANIFEST манифест повреждён: total_size"},
  };
  for (const auto& c : cases) {
    Manifest m = good_manifest();
    c.change(m);
    EXPECT_EQ(outcome(validate_manifest(m)), c.outcome) << c.what;
  }
}

// Writes a manifest as the JSON that accept_manifest reads. A chunk is an array in the fixed order
// h, o, s, cs, so the numbers of the first one are 0, 16, 3 after its hash. The preserve mask is
// written here and not taken from the struct; the test below looks for exactly this mask.
std::string manifest_json(const Manifest& m) {
  Json files = Json::array();
  for (const auto& f : m.files) {
    Json chunks = Json::array();
    for (const auto& c : f.chunks) chunks.push_back(Json::array({c.h, c.o, c.s, c.cs}));
    files.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}, {"chunks", chunks}});
  }
  const auto& k = m.chunking;
  return Json{{"schema", m.schema},
              {"product", m.product},
              {"version", m.version},
              {"build", Json::object()},
              {"chunking",
               {{"algo", k.algo},
                {"min", k.min},
                {"avg", k.avg},
                {"max", k.max},
                {"hash", k.hash},
                {"compression", k.compression}}},
              {"chunk_base", m.chunk_base},
              {"launch", {{"exe", m.launch.exe}, {"working_dir", m.launch.working_dir}}},
              {"preserve", {"VARGA_FIELD/Saved/**"}},
              {"total_size", m.total_size},
              {"files", files}}
      .dump(2);
}

// Leaves signature, digest and version to the caller, so a test can break one while the others
// still hold.
std::string manifest_outcome(const std::string& bytes, const std::string& sig,
                             const std::string& digest, std::string_view version = "1.4.0") {
  return outcome(accept_manifest(bytes, sig, trusted(), digest, version));
}

TEST(AcceptManifest, ChecksInOrder) {
  const std::string bytes = manifest_json(good_manifest());
  const std::string sig = signer().sign(bytes);
  const std::string digest = quillet::sha256_hex(bytes);
  // The same digest in capitals: the comparison with the channel's digest is exact, so this one
  // must be refused.
  std::string upper = digest;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // The accepted case comes first, which shows that the failures below stem from what they change.
  auto ok = accept_manifest(bytes, sig, trusted(), digest, "1.4.0");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(ok->files.size(), 3u);
  EXPECT_EQ(ok->preserve, (std::vector<std::string>{"VARGA_FIELD/Saved/**"}));

  // The signature comes first, even before the digest.
  EXPECT_EQ(manifest_outcome(bytes, Signer("k1", 9).sign(bytes), "x"),
            "E_SIG подпись неверна: не совпадает");
  EXPECT_EQ(manifest_outcome(bytes, sig, upper),
            "E_MANIFEST манифест повреждён: sha256 не совпадает с каналом");
  // The digest comes before reading.
  const std::string junk = "[1,";
  // Signed correctly but paired with the digest of other bytes, the junk fails at the digest. With
  // its own digest, in the next check, it gets as far as parsing.
  EXPECT_EQ(manifest_outcome(junk, signer().sign(junk), digest),
            "E_MANIFEST манифест повреждён: sha256 не совпадает с каналом");
  EXPECT_EQ(
      manifest_outcome(junk, signer().sign(junk), quillet::sha256_hex(junk)).rfind("E_JSON ", 0),
      0u);
  // Signature and digest fit here; the version inside the manifest must also equal the one asked
  // for.
  EXPECT_EQ(manifest_outcome(bytes, sig, digest, "1.4.1"),
            "E_MANIFEST манифест повреждён: версия 1.4.0 вместо 1.4.1");

  // The structural checks come last.
  Manifest bad = good_manifest();
  // The changed manifest is serialized, signed and hashed afresh, so signature, digest and version
  // hold and schema 7 is the fault that remains.
  bad.schema = 7;
  const std::string bad_bytes = manifest_json(bad);
  EXPECT_EQ(manifest_outcome(bad_bytes, signer().sign(bad_bytes), quillet::sha256_hex(bad_bytes)),
            "E_SCHEMA неподдерживаемая схема 7");
}

}  // namespace
