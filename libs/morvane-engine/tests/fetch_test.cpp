// Fetching the channel file and the manifest: acceptance, retries and the cache
// fallback by error code, and the cache files, against the scripted loopback server.

#include "morvane-engine/fetch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "log_capture.h"
#include "loopback_engine.h"
#include "morvane-engine/fsutil.h"
#include "quillet-core/accept.h"
#include "quillet-core/hash.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morvane::CmdError;
using testing_support::LogCapture;
using testing_support::signer;
using testserver::Answer;
using Json = nlohmann::ordered_json;
using Level = morvane::log::Level;

// A signature lives beside its file, under the same path plus ".sig". The manifest paths match the
// "manifest" field of channel_doc() resolved onto the /launcher base.
const char* const kChannelPath = "/launcher/channels/test.json";
const char* const kChannelSigPath = "/launcher/channels/test.json.sig";
const char* const kManifestPath = "/launcher/manifests/1.4.0.json";
const char* const kManifestSigPath = "/launcher/manifests/1.4.0.json.sig";

// A minimal manifest: one empty file, so its size and the total are 0, its chunk list is empty and
// its digest is that of the empty string. The same bytes come out on each call, which matters
// because the channel names their SHA-256.
std::string manifest_doc() {
  const std::string empty_digest = quillet::sha256_hex("");
  return Json{{"schema", 1},
              {"product", "morvane"},
              {"version", "1.4.0"},
              {"build", Json::object()},
              {"chunking",
               {{"algo", "fastcdc"},
                {"min", 1024},
                {"avg", 4096},
                {"max", 16384},
                {"hash", "sha256"},
                {"compression", "zstd"}}},
              {"chunk_base", "chunks/"},
              {"launch", {{"exe", "Game.exe"}, {"working_dir", ""}}},
              {"preserve", Json::array()},
              {"total_size", 0},
              {"files", Json::array({{{"path", "Game.exe"},
                                      {"size", 0},
                                      {"sha256", empty_digest},
                                      {"chunks", Json::array()}}})}}
      .dump(1);
}

// Written with odd spacing on purpose: the cache must keep these exact bytes.
std::string channel_doc(std::uint64_t seq, const std::string& manifest_sha256) {
  // manifest_sha256 binds the channel to the exact bytes of one manifest, so a manifest changed by
  // even one space no longer fits it. seq is the number compared with the last one seen to refuse
  // older channels.
  return Json{{"schema", 1},
              {"channel", "test"},
              {"seq", seq},
              {"version", "1.4.0"},
              {"manifest", "manifests/1.4.0.json"},
              {"manifest_sha256", manifest_sha256},
              {"published_at", "2024-05-01T10:00:00Z"},
              {"min_launcher", "0.3.0"},
              {"servers", Json::array()},
              {"launch_profiles", Json::array()},
              {"notes", "Новое"}}
             .dump(3) +
         "\n";
}

// Holds a scripted server, an engine pointed at it, and a matching manifest and channel pair.
// Tests script the answers, call the fetch functions, then look at the result, the request counts,
// the recorded waits and the files on disk.
class Fetch : public testing_support::LoopbackEngine {
 protected:
  void SetUp() override {
    // Set before the engine is made. The short read limit keeps the stalled answer in the retry
    // table from holding up the run.
    net.read = std::chrono::milliseconds(500);
    LoopbackEngine::SetUp();
    engine = make_engine(server);
    manifest = manifest_doc();
    // Needs `manifest` to be filled in first, since its digest goes into the channel text.
    channel = channel_doc(12, quillet::sha256_hex(manifest));
  }

  // Records the waits instead of waiting.
  const morvane::Clock& recorder() { return clock; }
  // The clock may record in another unit, so waits are cast to milliseconds to compare with plain
  // lists such as {2000ms, 2000ms}.
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::vector<std::chrono::milliseconds> out;
    for (auto d : clock.sleeps())
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    return out;
  }

  fs::path cached_channel() const { return morvane::cached_channel_path(engine->root, "test"); }
  // += appends text to the file name; the / operator would add a path component instead.
  fs::path cached_sig() const { return fs::path(cached_channel()) += ".sig"; }
  fs::path cached_manifest() const { return morvane::manifests_dir(engine->root) / "1.4.0.json"; }
  fs::path cached_manifest_sig() const { return fs::path(cached_manifest()) += ".sig"; }

  // Writes straight to disk, past the engine's acceptance checks, so a test decides exactly which
  // bytes and signature the cache holds.
  void write_cache(const std::string& bytes, const std::string& sig) {
    dir.write(".morvane/channel-test.json", bytes);
    dir.write(".morvane/channel-test.json.sig", sig);
  }
  // Plays the part of an earlier install that recorded this sequence number. A failed ASSERT here
  // leaves only this helper, not the calling test.
  void set_seen_seq(std::uint64_t seen) {
    quillet::State st;
    st.channel = "test";
    st.seen_seq = seen;
    ASSERT_TRUE(morvane::save_state(engine->root, st));
  }

  // Declared before `engine`, so at teardown the fixture lets go of its engine before the server
  // is destroyed.
  testserver::Server server;
  morvane::EngineRef engine;
  std::string manifest;
  std::string channel;
  testing_support::FakeClock clock;
};

// The files must match the received bytes and not a re-serialised document, because the signature
// covers those bytes. A reformatted copy would no longer verify.
TEST_F(Fetch, AcceptedChannelIsCachedAsReceived) {
  const std::string sig = signer().sign(channel);
  server.set_default(kChannelPath, Answer::ok(channel));
  server.set_default(kChannelSigPath, Answer::ok(sig));

  auto r = morvane::fetch_channel(*engine, recorder());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->offline);
  EXPECT_EQ(r->channel.seq, 12u);
  EXPECT_EQ(r->channel.notes, "Новое");
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(testing_support::TempDir::read(cached_channel()), channel);
  EXPECT_EQ(testing_support::TempDir::read(cached_sig()), sig);
  // So the copy verifies again later, with the service gone.
  auto cached = morvane::load_cached_channel(*engine, 12);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->version, "1.4.0");
}

// The error code decides what happens next. E_SIG and E_JSON are tried again, up to three
// attempts, and after the last one the error is returned even if a good cache exists. A server
// failure or time-out ends the attempts at once and falls back to the cache, or returns its own
// error without one. An unknown key or an older sequence number is final: no retry and no cache.
TEST_F(Fetch, RetriesAndFallsBackByCode) {
  const std::string good_sig = signer().sign(channel);
  // Keeps the id k1 but signs with a different key, so the key is found and the signature fails.
  // The k9 signer below uses an id that is not in the key list, which gives a different code.
  const std::string bad_sig = testing_support::TestSigner("k1", 8).sign(channel);
  const std::string unknown_key = testing_support::TestSigner("k9", 7).sign(channel);
  // Cut off in the middle but signed correctly, so it passes the signature check and fails only at
  // parsing.
  const std::string not_json = "{\"schema\": 1,";
  const std::string older = channel_doc(11, quillet::sha256_hex(manifest));

  struct Case {
    const char* what;
    std::string channel_body;
    // Each attempt uses up one answer, so this list also sets the order in which attempts fail.
    std::vector<Answer> sig_answers;  // then 404
    bool with_cache;
    std::uint64_t seen_seq;
    std::string outcome;  // "offline", or the error's code
    std::size_t channel_requests;
    std::size_t sig_requests;
    std::size_t retry_warnings;
    bool unreachable_warning;
  };
  // Traced for the first case: attempts one and two get a bad signature and each logs a retry
  // warning, then the third gets a 503. That makes three requests for each path, two waits, one
  // unreachable warning, and the cached channel as the result.
  const Case cases[] = {
      {.what = "bad signature twice, then unreachable",
       .channel_body = channel,
       .sig_answers = {Answer::ok(bad_sig), Answer::ok(bad_sig), Answer::with_status(503)},
       .with_cache = true,
       .seen_seq = 0,
       .outcome = "offline",
       .channel_requests = 3,
       .sig_requests = 3,
       .retry_warnings = 2,
       .unreachable_warning = true},
      {.what = "bad signature three times: the cache is not used",
       .channel_body = channel,
       .sig_answers = {Answer::ok(bad_sig), Answer::ok(bad_sig), Answer::ok(bad_sig)},
       .with_cache = true,
       .seen_seq = 0,
       .outcome = "E_SIG",
       .channel_requests = 3,
       .sig_requests = 3,
       .retry_warnings = 2,
       .unreachable_warning = false},
      {.what = "signed text that is not JSON",
       .channel_body = not_json,
       .sig_answers = std::vector<Answer>(3, Answer::ok(signer().sign(not_json))),
       .with_cache = true,
       .seen_seq = 0,
       .outcome = "E_JSON",
       .channel_requests = 3,
       .sig_requests = 3,
       .retry_warnings = 2,
       .unreachable_warning = false},
      {.what = "bad signature, then a time-out",
       .channel_body = channel,
       .sig_answers = {Answer::ok(bad_sig), Answer::stalled()},
       .with_cache = true,
       .seen_seq = 0,
       .outcome = "offline",
       .channel_requests = 2,
       .sig_requests = 2,
       .retry_warnings = 1,
       .unreachable_warning = true},
      {.what = "unreachable without a cache",
       .channel_body = channel,
       .sig_answers = {Answer::with_status(500)},
       .with_cache = false,
       .seen_seq = 0,
       .outcome = "E_HTTP",
       .channel_requests = 1,
       .sig_requests = 1,
       .retry_warnings = 0,
       .unreachable_warning = true},
      {.what = "unknown key at once",
       .channel_body = channel,
       .sig_answers = {Answer::ok(unknown_key)},
       .with_cache = true,
       .seen_seq = 0,
       .outcome = "E_SIG_KEY",
       .channel_requests = 1,
       .sig_requests = 1,
       .retry_warnings = 0,
       .unreachable_warning = false},
      {.what = "older than the last install at once",
       .channel_body = older,
       .sig_answers = {Answer::ok(signer().sign(older))},
       .with_cache = true,
       .seen_seq = 12,
       .outcome = "E_SEQ",
       .channel_requests = 1,
       .sig_requests = 1,
       .retry_warnings = 0,
       .unreachable_warning = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server per case starts with no queued answers and no counted requests, so the counts
    // below belong to this case alone.
    testserver::Server s;
    auto e = make_engine(s);
    // set_seen_seq() saves through the fixture's engine, so it is pointed at the one under test.
    engine = e;
    // All cases share one folder, and a cached channel left by the previous case would turn the
    // "without a cache" case into an offline success.
    fs::remove_all(dir.path() / ".morvane");
    // The cache holds number 20 while the server offers 12 or 11, so getting 20 back proves that
    // the result came from the cache. It is also above the highest seen number in the table, 12,
    // and so passes the rollback check.
    if (c.with_cache)
      write_cache(channel_doc(20, quillet::sha256_hex(manifest)),
                  signer().sign(channel_doc(20, quillet::sha256_hex(manifest))));
    if (c.seen_seq > 0) set_seen_seq(c.seen_seq);
    s.set_default(kChannelPath, Answer::ok(c.channel_body));
    for (const auto& a : c.sig_answers) s.push(kChannelSigPath, a);
    // The fixture's clock lives across cases, so the waits of the previous one are dropped.
    clock.clear_sleeps();
    LogCapture log;

    auto r = morvane::fetch_channel(*e, recorder());
    if (c.outcome == "offline") {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_TRUE(r->offline);
      EXPECT_EQ(r->channel.seq, 20u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, c.outcome) << r.error().display();
    }
    EXPECT_EQ(s.requests(kChannelPath).size(), c.channel_requests);
    EXPECT_EQ(s.requests(kChannelSigPath).size(), c.sig_requests);
    // Waits come only between attempts: three channel requests give two waits of 2000 ms, and a
    // single request gives an empty list.
    EXPECT_EQ(sleeps(), std::vector<std::chrono::milliseconds>(c.channel_requests - 1, 2000ms));
    EXPECT_EQ(log.count(Level::Warn, ", повтор через 2 с"), c.retry_warnings);
    // The warning appears whenever the server could not deliver, with or without a cache to fall
    // back on. A refused document does not count as unreachable.
    EXPECT_EQ(log.count(Level::Warn, "канал недоступен: ["), c.unreachable_warning ? 1u : 0u);
    for (const auto& rec : log.records()) EXPECT_EQ(rec.target, "morvane_engine::install");
  }
}

// Nothing is scripted on the server, so the channel path answers 404. The channel file is
// requested before its signature, and its failure ends the attempt, hence one request for the
// first and none for the second.
TEST_F(Fetch, NotFoundFallsBackToTheCacheWithoutRetry) {
  write_cache(channel, signer().sign(channel));
  LogCapture log;
  auto r = morvane::fetch_channel(*engine, recorder());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->offline);
  EXPECT_EQ(server.requests(kChannelPath).size(), 1u);
  EXPECT_EQ(server.requests(kChannelSigPath).size(), 0u);
  EXPECT_TRUE(sleeps().empty());
  EXPECT_EQ(log.count(Level::Warn, "канал недоступен: [E_HTTP] "), 1u);
  EXPECT_TRUE(log.contains(": HTTP 404 Not Found"));
}

// A cached copy goes through the same kind of checks as a download: both files present, a
// signature that fits the bytes, and a number not below the seen one. With number 12 in the file,
// a seen number of 12 passes and 13 does not.
TEST_F(Fetch, CachedChannelIsOnlyTakenWhenStillAcceptable) {
  const std::string sig = signer().sign(channel);
  struct Case {
    const char* what;
    std::optional<std::string> bytes;
    std::optional<std::string> sig;
    std::uint64_t seen;
    bool accepted;
  };
  const Case cases[] = {
      {"valid, no state file", channel, sig, 0, true},
      {"valid at the seen number", channel, sig, 12, true},
      {"older than the seen number", channel, sig, 13, false},
      {"signature file missing", channel, std::nullopt, 0, false},
      {"channel file missing", std::nullopt, sig, 0, false},
      {"signature not UTF-8", channel, sig + "\xff", 0, false},
      {"signed over other bytes", channel + " ", sig, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path() / ".morvane");
    if (c.bytes) dir.write(".morvane/channel-test.json", *c.bytes);
    if (c.sig) dir.write(".morvane/channel-test.json.sig", *c.sig);
    LogCapture log;
    EXPECT_EQ(morvane::load_cached_channel(*engine, c.seen).has_value(), c.accepted);
    // A rejected copy yields an empty result and logs nothing; reporting is left to the caller.
    EXPECT_TRUE(log.records().empty());
  }
}

TEST_F(Fetch, FailedCacheWriteDoesNotFailTheFetch) {
  server.set_default(kChannelPath, Answer::ok(channel));
  server.set_default(kChannelSigPath, Answer::ok(signer().sign(channel)));
  // A plain file in the folder's place makes the cache writes fail. For the channel that is
  // tolerated, whereas load_version_manifest() returns E_IO when it cannot store the manifest.
  dir.write(".morvane", "a file where the service folder should be");
  auto r = morvane::fetch_channel(*engine, recorder());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->offline);
}

// The one test of the real wait.
TEST_F(Fetch, RetryWaitsTwoSecondsByDefault) {
  server.set_default(kChannelPath, Answer::ok(channel));
  // The queued answer is served once, then the default takes over, so the first attempt fails its
  // signature check and the second succeeds.
  server.push(kChannelSigPath, Answer::ok(testing_support::TestSigner("k1", 8).sign(channel)));
  server.set_default(kChannelSigPath, Answer::ok(signer().sign(channel)));
  const auto start = std::chrono::steady_clock::now();
  // Called without a clock, so the built-in one really sleeps.
  auto r = morvane::fetch_channel(*engine);
  ASSERT_TRUE(r) << r.error().display();
  // The bound sits 100 ms under the two seconds to allow for timer inaccuracy. No upper bound is
  // checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1900ms);
  EXPECT_EQ(server.requests(kChannelPath).size(), 2u);
}

// ---- manifest ----

quillet::Channel accepted_channel(const std::string& bytes) {
  // Runs the real acceptance check with the test signer's public key. The seen number 0 keeps the
  // rollback check from refusing the channel.
  auto c = quillet::accept_channel(bytes, signer().sign(bytes),
                                   *quillet::parse_keys(signer().key_line()), "test", 0);
  EXPECT_TRUE(c) << c.error().display();
  return *c;
}

TEST_F(Fetch, ManifestIsDownloadedOnceThenTakenFromTheCache) {
  const std::string sig = signer().sign(manifest);
  server.set_default(kManifestPath, Answer::ok(manifest));
  server.set_default(kManifestSigPath, Answer::ok(sig));
  const quillet::Channel ch = accepted_channel(channel);

  auto first = morvane::load_version_manifest(*engine, ch);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->files.size(), 1u);
  EXPECT_EQ(testing_support::TempDir::read(cached_manifest()), manifest);
  EXPECT_EQ(testing_support::TempDir::read(cached_manifest_sig()), sig);
  // One request for the manifest and one for its signature.
  EXPECT_EQ(server.request_count(), 2u);

  auto second = morvane::load_version_manifest(*engine, ch);
  ASSERT_TRUE(second) << second.error().display();
  // Still two, so the second load was served entirely from disk.
  EXPECT_EQ(server.request_count(), 2u);

  // Without its signature file the cached copy is not used, and both files are rewritten.
  fs::remove(cached_manifest_sig());
  dir.write(".morvane/manifests/1.4.0.json", "stale");
  auto third = morvane::load_version_manifest(*engine, ch);
  ASSERT_TRUE(third) << third.error().display();
  // Two more requests: the signature is fetched again together with the manifest.
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_EQ(testing_support::TempDir::read(cached_manifest()), manifest);
  EXPECT_EQ(testing_support::TempDir::read(cached_manifest_sig()), sig);
}

TEST_F(Fetch, RepublishedManifestReplacesTheCachedOne) {
  // The cached copy is correctly signed and has the same version, but its extra space changes the
  // digest. It no longer matches the channel's manifest_sha256, so a valid signature alone does
  // not keep it in use.
  const std::string old_manifest = manifest_doc() + " ";
  dir.write(".morvane/manifests/1.4.0.json", old_manifest);
  dir.write(".morvane/manifests/1.4.0.json.sig", signer().sign(old_manifest));
  server.set_default(kManifestPath, Answer::ok(manifest));
  server.set_default(kManifestSigPath, Answer::ok(signer().sign(manifest)));

  auto r = morvane::load_version_manifest(*engine, accepted_channel(channel));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(testing_support::TempDir::read(cached_manifest()), manifest);
}

// There is no fallback here: any failure goes back to the caller with its code, after at most one
// request per file.
TEST_F(Fetch, ManifestFailuresAreTheCallers) {
  const quillet::Channel ch = accepted_channel(channel);
  struct Case {
    const char* what;
    Answer manifest;
    Answer sig;
    bool block_cache;
    std::string code;
  };
  // In the "other bytes" case the added newline is signed too, so the signature is valid and only
  // the digest differs from the one in the channel. That gives E_MANIFEST, while a wrong signature
  // over the right bytes gives E_SIG.
  const Case cases[] = {
      {"not found", Answer::with_status(404), Answer::ok(""), false, "E_HTTP"},
      {"signature not found", Answer::ok(manifest), Answer::with_status(404), false, "E_HTTP"},
      {"bad signature", Answer::ok(manifest),
       Answer::ok(testing_support::TestSigner("k1", 8).sign(manifest)), false, "E_SIG"},
      {"other bytes than the channel names", Answer::ok(manifest + "\n"),
       Answer::ok(signer().sign(manifest + "\n")), false, "E_MANIFEST"},
      {"accepted but the cache cannot be written", Answer::ok(manifest),
       Answer::ok(signer().sign(manifest)), true, "E_IO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testserver::Server s;
    auto e = make_engine(s);
    // Removes what earlier cases stored, so no case can be answered from the cache.
    fs::remove_all(dir.path() / ".morvane");
    // Occupies the folder's name with a file, so the accepted manifest has nowhere to be stored.
    if (c.block_cache) dir.write(".morvane/manifests", "a file in the way");
    s.set_default(kManifestPath, c.manifest);
    s.set_default(kManifestSigPath, c.sig);
    auto r = morvane::load_version_manifest(*e, ch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code) << r.error().display();
    EXPECT_LE(s.request_count(), 2u);  // no retry
  }
}

}  // namespace
