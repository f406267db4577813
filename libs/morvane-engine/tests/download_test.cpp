// Chunk download against the scripted loopback server: resume, the answers a server
// may give, retries with their waits, the checks before a chunk enters the cache,
// cancellation, several downloads at once and the shared speed limit.

#include "morvane-engine/download.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "log_capture.h"
#include "loopback_engine.h"
#include "morvane-engine/fsutil.h"
#include "quillet-core/hash.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillet::ChunkRef;
using testing_support::LogCapture;
using testserver::Answer;
using testserver::BodyMode;
using testserver::RangeMode;
using Level = morvane::log::Level;
using Duration = morvane::Clock::duration;

// 4 << 20 is 4,194,304 bytes, well above the largest data made here (512 KiB), so the tests do not
// run into this limit.
constexpr std::uint32_t kMaxChunk = 4 << 20;

// The reference mixes two views of the chunk: h and s describe the plain data, cs the compressed
// frame. Parts, ranges and the cached file all hold or count frame bytes, so the expectations
// below are in terms of cs.
struct Chunk {
  ChunkRef ref;
  std::string stored;  // the zstd frame, as served
  // The first two hex digits name the folder: a hash starting with abcc is served from chunks/ab/.
  std::string path() const { return "/launcher/chunks/" + ref.h.substr(0, 2) + "/" + ref.h; }
};

Chunk chunk_of(const std::string& data, int level) {
  // The buffer begins at the worst-case size zstd can need and is then cut to the length the
  // compressor returns.
  std::string stored(ZSTD_compressBound(data.size()), '\0');
  stored.resize(ZSTD_compress(stored.data(), stored.size(), data.data(), data.size(), level));
  Chunk c;
  c.ref.h = quillet::sha256_hex(data);
  c.ref.s = static_cast<std::uint32_t>(data.size());
  c.ref.cs = static_cast<std::uint32_t>(stored.size());
  c.stored = std::move(stored);
  return c;
}

// `size` bytes, half of them random, so the frame is neither tiny nor the data's size.
Chunk make_chunk(std::size_t size, std::uint64_t seed) {
  // A fixed seed gives the same bytes on every run, and different seeds keep the chunks of one
  // test, and so their hashes, apart.
  std::mt19937_64 rng(seed);
  std::string data(size, '\0');
  // Runs of 64 bytes alternate: bytes 0 to 63 repeat the letters a to g, bytes 64 to 127 are
  // random, and so on.
  for (std::size_t i = 0; i < size; ++i)
    data[i] = (i / 64) % 2 ? static_cast<char>(rng()) : static_cast<char>('a' + i % 7);
  return chunk_of(data, 3);
}

// Resuming needs this: a plain Answer::ok sends the whole body even when the request asks for a
// range.
Answer honour(std::string body) {
  Answer a = Answer::ok(std::move(body));
  a.range = RangeMode::Honour;
  return a;
}

// Time that moves only when slept.
using FakeTime = testing_support::FakeClock;

// Gives each test a scripted server, an engine pointed at it with an empty chunk cache, and a
// clock whose waits are recorded instead of spent. Tests that need other settings make a further
// engine with make_engine; the path helpers still apply to it because it works in the same folder.
class Download : public testing_support::LoopbackEngine {
 protected:
  void SetUp() override {
    LoopbackEngine::SetUp();
    engine = make_engine(server);
    fresh_cache(*engine);
  }

  // Takes the engine as an argument because some tests build their own; removing a folder that
  // does not exist is no error.
  static void fresh_cache(const morvane::Engine& e) {
    fs::remove_all(morvane::chunk_cache_dir(e.root));
    fs::create_directories(morvane::chunk_cache_dir(e.root));
  }
  void write_part(const Chunk& c, const std::string& bytes) {
    dir.write(".morvane/cache/" + c.ref.h + ".part", bytes);
  }
  fs::path part(const Chunk& c) const { return morvane::chunk_part_path(engine->root, c.ref.h); }
  fs::path cached(const Chunk& c) const { return morvane::chunk_cache_path(engine->root, c.ref.h); }
  // No file gives nullopt, while an empty part would give 0, so the two stay distinct in the
  // expectations.
  std::optional<std::size_t> part_size(const Chunk& c) const {
    std::error_code ec;
    auto n = fs::file_size(part(c), ec);
    return ec ? std::nullopt : std::optional<std::size_t>(n);
  }

  testserver::Server server;
  morvane::EngineRef engine;
  FakeTime time;
};

// The reference has the two-digit folder, but the local cache is flat: the part file lies directly
// in the cache folder.
TEST(ChunkNames, PartFileAndReference) {
  const std::string h = "ab" + std::string(62, 'c');
  EXPECT_EQ(morvane::chunk_reference(h), "chunks/ab/" + h);
  const fs::path root = "/games/x";
  EXPECT_EQ(morvane::chunk_part_path(root, h).filename(), h + ".part");
  EXPECT_EQ(morvane::chunk_part_path(root, h).parent_path(), morvane::chunk_cache_dir(root));
}

// Each case places a part on disk, queues answers and downloads one chunk. It then compares
// everything visible from outside: the result, the range of each request, the waits, the warnings,
// what is left of the part, the cached file and the progress count.
TEST_F(Download, ServerAnswersAgainstTheStartingPart) {
  const Chunk c = make_chunk(200 * 1024, 1);
  const std::uint32_t cs = c.ref.cs;
  const std::uint32_t mid = cs / 2;
  const std::string half = c.stored.substr(0, mid);
  const std::string from_mid = fmt::format("bytes={}-", mid);
  std::string corrupt = c.stored;
  // XOR with a non-zero value changes this byte whatever it was, and the length stays cs, so only
  // a check of the content can notice.
  corrupt[mid] ^= 0x55;
  // Sends the proper bytes but replaces the Content-Range header, so that the header alone is at
  // fault.
  auto with_range = [&](std::string range) {
    Answer a = honour(c.stored);
    a.content_range = std::move(range);
    return a;
  };
  auto cut = [&](std::size_t after) {
    Answer a = honour(c.stored);
    a.mode = BodyMode::CutShort;
    a.cut_after = after;
    return a;
  };
  Answer partial_unasked = Answer::ok(c.stored);
  partial_unasked.status = 206;
  const std::string h12 = c.ref.h.substr(0, 12);
  std::vector<std::string> six_warnings;
  for (int n = 1; n <= 6; ++n)
    six_warnings.push_back(fmt::format("попытка {}: [E_HTTP] HTTP 503", n));
  // The result counts the bytes of the successful attempt alone, while done adds up all attempts.
  // A connection dropped at mid gives "ok" with cs - mid, but done is mid + (cs - mid) = cs.
  const std::string ok_all = fmt::format("ok {}", cs);

  // Designated initialisers must follow the order of these members, so a new one has to be placed
  // to suit the cases. Those with a default may be left out of a case; outcome and done are to be
  // given each time.
  struct Case {
    const char* what;
    std::optional<std::string> part = {};  // at the start
    std::vector<Answer> answers = {};      // in turn; then the chunk with ranges honoured
    std::string outcome;  // "ok <bytes received>" or "<code> <message>"; a final blank: prefix
    std::vector<std::string> ranges = {};  // the range header of each request, "-" for none
    std::vector<Duration> sleeps = {};
    std::vector<std::string> warnings = {};  // in order
    std::optional<std::size_t> part_after = {};
    std::uint64_t done;  // the progress count: every byte received, by every attempt
  };
  // The waits start at 500 ms and double up to 4000 ms, so six failed attempts have five waits
  // between them. Corrupt copies end the download sooner, after three, and 401 or 403 end it
  // without a retry. An answer that contradicts the part (416, or a wrong Content-Range) costs the
  // part, so the next request has no range; a 503 or a refused login leaves it for later. With a
  // body one byte too long, done is (cs + 1) + cs = 2 * cs + 1.
  const Case cases[] = {
      {.what = "part already complete", .part = c.stored, .outcome = "ok 0", .done = 0},
      {.what = "part longer than the chunk",
       .part = c.stored + "x",
       .outcome = ok_all,
       .ranges = {"-"},
       .done = cs},
      {.what = "resume from the middle",
       .part = half,
       .outcome = fmt::format("ok {}", cs - mid),
       .ranges = {from_mid},
       .done = cs - mid},
      {.what = "200 instead of 206 starts over",
       .part = std::string(1000, 'z'),
       .answers = {Answer::ok(c.stored)},
       .outcome = ok_all,
       .ranges = {"bytes=1000-"},
       .done = cs},
      {.what = "206 without a range asked",
       .answers = {partial_unasked},
       .outcome = ok_all,
       .ranges = {"-", "-"},
       .sleeps = {500ms},
       .warnings = {"попытка 1: [E_HTTP] HTTP 206"},
       .done = cs},
      {.what = "206 for another start",
       .part = half,
       .answers = {with_range(fmt::format("bytes 0-{}/{}", cs - 1, cs))},
       .outcome = ok_all,
       .ranges = {from_mid, "-"},
       .sleeps = {500ms},
       .warnings = {"попытка 1: [E_HTTP] HTTP 206: Content-Range"},
       .done = cs},
      {.what = "206 naming another size",
       .part = half,
       .answers = {with_range(fmt::format("bytes {}-{}/{}", mid, cs, cs + 1))},
       .outcome = ok_all,
       .ranges = {from_mid, "-"},
       .sleeps = {500ms},
       .warnings = {"попытка 1: [E_HTTP] HTTP 206: Content-Range"},
       .done = cs},
      {.what = "416 deletes the part",
       .part = half,
       .answers = {Answer::with_status(416)},
       .outcome = ok_all,
       .ranges = {from_mid, "-"},
       .sleeps = {500ms},
       .warnings = {"попытка 1: [E_HTTP] 416"},
       .done = cs},
      {.what = "401 ends at once and keeps the part",
       .part = half,
       .answers = {Answer::with_status(401)},
       .outcome = "E_AUTH HTTP 401: нет доступа к раздаче (нужен вход)",
       .ranges = {from_mid},
       .part_after = mid,
       .done = 0},
      {.what = "403 likewise",
       .answers = {Answer::with_status(403)},
       .outcome = "E_AUTH HTTP 403: нет доступа к раздаче (нужен вход)",
       .ranges = {"-"},
       .done = 0},
      {.what = "a body one byte too long",
       .answers = {Answer::ok(c.stored + "x")},
       .outcome = ok_all,
       .ranges = {"-", "-"},
       .sleeps = {500ms},
       .warnings = {"попытка 1: [E_HTTP] ответ длиннее cs"},
       .done = 2 * cs + 1},
      {.what = "a connection dropped halfway is resumed",
       .answers = {cut(mid)},
       .outcome = fmt::format("ok {}", cs - mid),
       .ranges = {"-", from_mid},
       .sleeps = {500ms},
       .warnings = {"попытка 1: [E_NET] "},
       .done = cs},
      {.what = "a body that ends short is resumed",
       .answers = {Answer::ok(c.stored.substr(0, 100))},
       .outcome = fmt::format("ok {}", cs - 100),
       .ranges = {"-", "bytes=100-"},
       .sleeps = {500ms},
       .warnings = {fmt::format("попытка 1: [E_NET] обрыв: 100 из {}", cs)},
       .done = cs},
      {.what = "three corrupt copies",
       .answers = {Answer::ok(corrupt), Answer::ok(corrupt), Answer::ok(corrupt)},
       .outcome =
           fmt::format("E_DOWNLOAD чанк {} не скачан после нескольких попыток: [E_CHUNK] ", h12),
       .ranges = {"-", "-", "-"},
       .sleeps = {500ms, 1000ms},
       .warnings = {"битый после загрузки", "битый после загрузки", "битый после загрузки"},
       .done = 3 * cs},
      {.what = "a corrupt part is fetched again",
       .part = corrupt,
       .outcome = ok_all,
       .ranges = {"-"},
       .sleeps = {500ms},
       .warnings = {"битый после загрузки"},
       .done = cs},
      {.what = "a redirect on the same host is followed, range and all",
       .part = half,
       .answers = {Answer::redirect(c.path())},
       .outcome = fmt::format("ok {}", cs - mid),
       .ranges = {from_mid, from_mid},
       .done = cs - mid},
      {.what = "a redirect to another host is not followed",
       .answers = {Answer::redirect("http://other.test/chunk")},
       .outcome = ok_all,
       .ranges = {"-", "-"},
       .sleeps = {500ms},
       .warnings = {"попытка 1: [E_HTTP] HTTP 302"},
       .done = cs},
      {.what = "a redirect to another scheme on the same host is followed and refused",
       .answers = {Answer::redirect("ftp://127.0.0.1/chunk")},
       .outcome = ok_all,
       .ranges = {"-", "-"},
       .sleeps = {500ms},
       .warnings = {"попытка 1: [E_NET] "},
       .done = cs},
      {.what = "a redirect without a host is not followed",
       .answers = {Answer::redirect("mailto:chunk@127.0.0.1")},
       .outcome = ok_all,
       .ranges = {"-", "-"},
       .sleeps = {500ms},
       .warnings = {"попытка 1: [E_HTTP] HTTP 302"},
       .done = cs},
      {.what = "a redirect that does not parse is not followed",
       .answers = {Answer::redirect("ftp://127.0.0.1:x/chunk")},
       .outcome = ok_all,
       .ranges = {"-", "-"},
       .sleeps = {500ms},
       .warnings = {"попытка 1: [E_HTTP] HTTP 302"},
       .done = cs},
      {.what = "six failures",
       .part = half,
       .answers = std::vector<Answer>(6, Answer::with_status(503)),
       .outcome = fmt::format(
           "E_DOWNLOAD чанк {} не скачан после нескольких попыток: [E_HTTP] HTTP 503", h12),
       .ranges = std::vector<std::string>(6, from_mid),
       .sleeps = {500ms, 1000ms, 2000ms, 4000ms, 4000ms},
       .warnings = six_warnings,
       .part_after = mid,
       .done = 0},
  };

  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A server and engine for each case, so that requests and progress are counted from zero.
    testserver::Server s;
    auto e = make_engine(s);
    fresh_cache(*e);
    if (k.part) write_part(c, *k.part);
    for (const auto& a : k.answers) s.push(c.path(), a);
    // The default takes over once the queued answers are used up, so a case lists only the answers
    // that differ.
    s.set_default(c.path(), honour(c.stored));
    FakeTime t;
    LogCapture log;
    // A limit of 0 means no limit, which keeps throttling waits out of the recorded sleeps.
    morvane::RateLimiter limiter(0);

    auto r = morvane::download_chunk(*e, c.ref, limiter, kMaxChunk, t);

    const std::string got = r ? fmt::format("ok {}", *r) : r.error().code + " " + r.error().message;
    // The case with three corrupt copies ends in "[E_CHUNK] ": the detail after that is left open
    // and only the beginning is compared.
    if (k.outcome.back() == ' ') {
      EXPECT_EQ(got.substr(0, k.outcome.size()), k.outcome) << got;
    } else {
      EXPECT_EQ(got, k.outcome);
    }
    std::vector<std::string> ranges;
    for (const auto& req : s.requests(c.path())) ranges.push_back(req.range().value_or("-"));
    EXPECT_EQ(ranges, k.ranges);
    EXPECT_EQ(t.sleeps(), k.sleeps);

    std::vector<std::string> warnings;
    for (const auto& rec : log.records()) {
      EXPECT_EQ(rec.target, "morvane_engine::install");
      if (rec.level == Level::Warn) warnings.push_back(rec.message);
    }
    // A fatal check, because the loop below indexes both lists by the same i.
    ASSERT_EQ(warnings.size(), k.warnings.size()) << ::testing::PrintToString(warnings);
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_NE(warnings[i].find(k.warnings[i]), std::string::npos) << warnings[i];
      // rfind with position 0 can match only at the very start, so this tests that each warning
      // opens with the full hash.
      EXPECT_EQ(warnings[i].rfind("чанк " + c.ref.h + " ", 0), 0u) << warnings[i];
    }

    // The cached file must exist exactly when the download succeeded; a failed one must not leave
    // a file that would pass for a finished chunk.
    EXPECT_EQ(fs::exists(cached(c)), r.ok());
    if (r) {
      EXPECT_EQ(testing_support::TempDir::read(cached(c)), c.stored);
    }
    // Cases that name no part_after expect none: success moves the part away, and corrupt data is
    // deleted and not kept for a resume.
    EXPECT_EQ(part_size(c), k.part_after);
    EXPECT_EQ(e->progress->done(), k.done);
  }
}

// A part that is complete and right but cannot be moved into the cache (a folder holds
// its place) is a failure of the disk, not of the transfer: it ends at once.
TEST_F(Download, AFinishedPartThatCannotBeMovedFailsAtOnce) {
  const Chunk c = make_chunk(64 * 1024, 9);
  write_part(c, c.stored);
  // The folder is not empty, and a file cannot be renamed over a folder, so the last step has to
  // fail.
  fs::create_directories(cached(c) / "in-the-way");
  // A good answer stands ready, so a failure cannot be blamed on the transfer.
  server.set_default(c.path(), honour(c.stored));
  morvane::RateLimiter limiter(0);

  auto r = morvane::download_chunk(*engine, c.ref, limiter, kMaxChunk, time);

  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_IO") << r.error().display();
  EXPECT_LE(server.request_count(), 1u);
  EXPECT_TRUE(time.sleeps().empty());  // no second attempt
}

// Presses cancel at three moments in turn and then resumes from what the last one left. A cancel
// request stays set until it is cleared, hence the clear_cancel before each new download.
TEST_F(Download, CancelStopsAtOnceAndKeepsThePart) {
  const Chunk c = make_chunk(256 * 1024, 2);
  morvane::RateLimiter limiter(0);

  // Before the first attempt: nothing is asked.
  engine->progress->request_cancel();
  auto before = morvane::download_chunk(*engine, c.ref, limiter, kMaxChunk, time);
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), morvane::cancelled_error());
  EXPECT_EQ(server.request_count(), 0u);
  engine->progress->clear_cancel();

  // During the back-off wait: no further request.
  server.push(c.path(), Answer::with_status(503));
  // The hook runs inside the recorded wait, so the cancel lands in the back-off every time, with
  // no race against a real timer.
  time.on_sleep = [&] { engine->progress->request_cancel(); };
  auto waiting = morvane::download_chunk(*engine, c.ref, limiter, kMaxChunk, time);
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().code, "E_CANCELLED");
  EXPECT_EQ(server.request_count(), 1u);
  engine->progress->clear_cancel();
  // Left in place, the hook would cancel the later downloads at their first wait.
  time.on_sleep = nullptr;

  // In the middle of a body.
  Answer slow = Answer::ok(c.stored);
  // At 8 KiB every 10 ms the 64 KiB mark is reached after roughly 80 ms, with a good part of the
  // body still to come.
  slow.trickle_bytes = 8 * 1024;
  slow.trickle_interval = 10ms;
  server.push(c.path(), slow);
  // Ends the polling thread if the download returns before reaching 64 KiB; otherwise join would
  // hang instead of letting the checks fail.
  std::atomic<bool> stop{false};
  std::thread canceller([&] {
    while (!stop && engine->progress->done() < 64 * 1024) std::this_thread::sleep_for(1ms);
    engine->progress->request_cancel();
  });
  auto middle = morvane::download_chunk(*engine, c.ref, limiter, kMaxChunk, time);
  stop = true;
  canceller.join();
  ASSERT_FALSE(middle);
  EXPECT_EQ(middle.error().code, "E_CANCELLED");
  auto held = part_size(c);
  ASSERT_TRUE(held);
  EXPECT_GE(*held, 64u * 1024);
  EXPECT_LT(*held, c.ref.cs);
  // The two earlier downloads received no chunk bytes, so the progress count is that of this body
  // alone and must equal what reached the disk.
  EXPECT_EQ(*held, engine->progress->done());
  EXPECT_FALSE(fs::exists(cached(c)));

  // The next run resumes it.
  engine->progress->clear_cancel();
  server.set_default(c.path(), honour(c.stored));
  auto resumed = morvane::download_chunk(*engine, c.ref, limiter, kMaxChunk, time);
  ASSERT_TRUE(resumed) << resumed.error().display();
  // The resumed run receives just the remainder, and its range starts at the length of the held
  // part.
  EXPECT_EQ(*resumed, c.ref.cs - *held);
  EXPECT_EQ(server.requests(c.path()).back().range(), fmt::format("bytes={}-", *held));
  EXPECT_EQ(testing_support::TempDir::read(cached(c)), c.stored);
}

// Seven chunks cover the starting points together: chunk 1 has 500 bytes of its part, chunk 2 a
// complete one, chunk 3 one that is too long, and the other four have none.
TEST_F(Download, BatchCountsPartsAndBytesAndRunsEveryChunk) {
  std::vector<Chunk> chunks;
  std::vector<ChunkRef> refs;
  for (int i = 0; i < 7; ++i) {
    chunks.push_back(make_chunk(40 * 1024 + i * 1000, 10 + i));
    refs.push_back(chunks.back().ref);
    server.set_default(chunks.back().path(), honour(chunks.back().stored));
  }
  write_part(chunks[1], chunks[1].stored.substr(0, 500));
  write_part(chunks[2], chunks[2].stored);
  // Longer than the chunk: counted as the chunk's size, then fetched whole.
  write_part(chunks[3], chunks[3].stored + "xx");

  engine->progress->add_done(7);  // the stage's count is added to, not reset
  auto r = morvane::download_missing_chunks(*engine, refs, kMaxChunk, time);
  ASSERT_TRUE(r) << r.error().display();

  std::uint64_t all = 0;
  for (const auto& c : chunks) all += c.ref.cs;
  // Chunk 1 saves 500 bytes and chunk 2 its whole size; the overlong part of chunk 3 saves
  // nothing, as it is fetched again in full.
  const std::uint64_t received = all - 500 - chunks[2].ref.cs;
  EXPECT_EQ(*r, (morvane::DownloadTotals{7, received}));
  // The sum is the 7 from before, the parts found at the start (500, all of chunk 2, and chunk 3
  // capped at its size), and the bytes received. Chunk 3 therefore counts twice, once for its part
  // and once for its download.
  EXPECT_EQ(engine->progress->done(), 7 + 500 + chunks[2].ref.cs + chunks[3].ref.cs + received);
  for (const auto& c : chunks) {
    EXPECT_EQ(testing_support::TempDir::read(cached(c)), c.stored);
    EXPECT_FALSE(part_size(c));
  }
  // Seven chunks but six requests: the complete part of chunk 2 goes into the cache without one.
  EXPECT_EQ(server.request_count(), 6u);
  EXPECT_TRUE(time.sleeps().empty());

  auto none = morvane::download_missing_chunks(*engine, {}, kMaxChunk, time);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (morvane::DownloadTotals{0, 0}));
}

// Shows that one chunk's failure does not stop the batch, and that the error returned is decided
// by time and not by place in the list.
TEST_F(Download, AFailureLetsTheOthersFinishAndTheFirstToEndIsReturned) {
  std::vector<Chunk> chunks;
  std::vector<ChunkRef> refs;
  for (int i = 0; i < 4; ++i) {
    chunks.push_back(make_chunk(30 * 1024, 20 + i));
    refs.push_back(chunks.back().ref);
  }
  // The first keeps failing (six attempts), the second is refused at once.
  server.set_default(chunks[0].path(), Answer::with_status(500));
  server.set_default(chunks[1].path(), Answer::with_status(401));
  for (std::size_t i = 2; i < chunks.size(); ++i)
    server.set_default(chunks[i].path(), Answer::ok(chunks[i].stored));

  auto r = morvane::download_missing_chunks(*engine, refs, kMaxChunk, time);
  ASSERT_FALSE(r);
  // chunks[0] comes first in the list but is still being retried when the 401 ends chunks[1], so
  // E_AUTH wins over E_DOWNLOAD.
  EXPECT_EQ(r.error().code, "E_AUTH");
  // All six attempts are made even though the batch is already bound to fail.
  EXPECT_EQ(server.requests(chunks[0].path()).size(), 6u);
  EXPECT_EQ(server.requests(chunks[1].path()).size(), 1u);
  EXPECT_TRUE(fs::exists(cached(chunks[2])));
  EXPECT_TRUE(fs::exists(cached(chunks[3])));
}

TEST_F(Download, ABackOffWaitLetsTheOtherTransfersRun) {
  const Chunk failing = make_chunk(30 * 1024, 50);
  const Chunk slow = make_chunk(64 * 1024, 51);
  server.push(failing.path(), Answer::with_status(503));
  server.set_default(failing.path(), Answer::ok(failing.stored));
  // Several pieces, 20 ms apart, keep this transfer busy well after the other chunk has received
  // its 503.
  Answer trickle = Answer::ok(slow.stored);
  trickle.trickle_bytes = 8 * 1024;
  trickle.trickle_interval = 20ms;
  server.set_default(slow.path(), trickle);
  // The wait is taken only once nothing else can move: by then the slow one is done.
  std::vector<bool> slow_done_at_sleep;
  // Notes at each wait whether the slow chunk is already in the cache; the order of events cannot
  // be read from the final state.
  time.on_sleep = [&] { slow_done_at_sleep.push_back(fs::exists(cached(slow))); };

  const std::vector<ChunkRef> refs = {failing.ref, slow.ref};
  auto r = morvane::download_missing_chunks(*engine, refs, kMaxChunk, time);
  ASSERT_TRUE(r) << r.error().display();
  // The fake clock moves only when slept, so the retry cannot fall due by itself while the slow
  // transfer runs.
  EXPECT_EQ(time.sleeps(), std::vector<Duration>{500ms});
  EXPECT_EQ(slow_done_at_sleep, std::vector<bool>{true});
}

TEST_F(Download, AtMostTheConfiguredNumberAtOnce) {
  struct Case {
    std::uint64_t concurrency;
    // A configured 0 still has to make progress, so it counts as one download at a time.
    std::size_t connections;
  } cases[] = {{0, 1}, {2, 2}, {4, 4}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.concurrency);
    testserver::Options o;
    o.tls = true;
    testserver::Server s(o);
    auto e =
        make_engine(s, [&](morvane::EngineConfig& c) { c.download_concurrency = k.concurrency; });
    fresh_cache(*e);
    std::vector<ChunkRef> refs;
    for (int i = 0; i < 8; ++i) {
      Chunk c = make_chunk(20 * 1024, 30 + i);
      // Slow enough that the transfers overlap; each connection is kept and reused.
      Answer a = Answer::ok(c.stored);
      a.delay = 60ms;
      s.set_default(c.path(), a);
      refs.push_back(c.ref);
    }
    auto r = morvane::download_missing_chunks(*e, refs, kMaxChunk, time);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(s.request_count(), 8u);
    // As connections are reused from chunk to chunk, their number shows how many transfers ran
    // side by side: eight requests over 1, 2 or 4 connections.
    EXPECT_EQ(s.connection_count(), k.connections);
  }
}

// Real time: the limit holds for the sum of the downloads, not for each of them.
TEST_F(Download, SpeedLimitHoldsForTheSumOfFourDownloads) {
  constexpr std::uint64_t kLimit = 1 << 20;  // bytes per second
  auto e = make_engine(server, [](morvane::EngineConfig& c) { c.speed_limit = kLimit; });
  std::vector<ChunkRef> refs;
  std::uint64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    // Random bytes hardly compress, so each frame stays near 512 KiB and the four together near 2
    // MiB, which is 2 s at this limit.
    std::string random(512 * 1024, '\0');
    std::mt19937_64 rng(40 + i);
    for (auto& ch : random) ch = static_cast<char>(rng());
    Chunk c = chunk_of(random, 1);
    server.set_default(c.path(), Answer::ok(c.stored));
    refs.push_back(c.ref);
    total += c.ref.cs;
  }
  const auto start = std::chrono::steady_clock::now();
  // No clock is passed here, unlike in the tests with recorded waits, so the pauses are really
  // spent and can be measured.
  auto r = morvane::download_missing_chunks(*e, refs, kMaxChunk);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->bytes, total);
  const double expected = static_cast<double>(total) / kLimit;  // about 2 s
  // Wide bounds: one limit for each download would take a quarter of the time.
  EXPECT_GT(took.count(), expected * 0.7);
  // For about 2 s expected, the bounds are about 1.4 s and 8 s; a separate limit for each download
  // would finish in about 0.5 s.
  EXPECT_LT(took.count(), expected * 3 + 2);
}

// Under a speed limit every piece after the first is held back and let through later.
// One that fails then (here it runs past cs, and the server sends nothing more) must
// end the attempt at once, not at the read time-out.
TEST_F(Download, AHeldBackPieceThatFailsEndsTheAttemptAtOnce) {
  // The read time-out is three times the 20 s allowed at the end, so an attempt that sat it out
  // would fail the test.
  net.read = 60000ms;
  net.apply();
  auto e = make_engine(server, [](morvane::EngineConfig& c) { c.speed_limit = 64 * 1024; });
  const Chunk c = make_chunk(256 * 1024, 60);
  Answer overrun = Answer::ok(c.stored + std::string(1000, 'x'));
  // The server sends one byte more than cs and then goes quiet without closing, so nothing further
  // arrives to wake the client.
  overrun.mode = BodyMode::CutAndStall;
  overrun.cut_after = c.ref.cs + 1;
  server.push(c.path(), overrun);
  server.set_default(c.path(), Answer::ok(c.stored));
  LogCapture log;

  // The limiter's pauses go to the fake clock, so this real-time measurement holds only actual
  // waiting on the connection.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<ChunkRef> refs = {c.ref};
  auto r = morvane::download_missing_chunks(*e, refs, kMaxChunk, time);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error().display();
  // Only the second, good body is counted here; the overlong first one belongs to a failed
  // attempt.
  EXPECT_EQ(r->bytes, c.ref.cs);
  EXPECT_EQ(log.count(Level::Warn, "попытка 1: [E_HTTP] ответ длиннее cs"), 1u);
  EXPECT_EQ(testing_support::TempDir::read(cached(c)), c.stored);
  // One of the sleeps is the back-off between the two attempts, so the bound asks for at least two
  // more from the limit.
  EXPECT_GT(time.sleeps().size(), 2u);  // pieces were held back
  EXPECT_LT(took, 20s);
}

// Real time: a speed-limit pause is no silence of the server, however much longer than
// the read time-out it lasts.
TEST_F(Download, ASpeedLimitPauseDoesNotCountAsIdle) {
  // The 20 KiB body takes about 2 s at 10000 bytes per second, four times this read time-out.
  net.read = 500ms;
  net.apply();
  auto e = make_engine(server, [](morvane::EngineConfig& c) { c.speed_limit = 10000; });
  // Longer than the largest piece the client hands over, so at least one piece waits.
  std::string random(20 * 1024, '\0');
  std::mt19937_64 rng(61);
  for (auto& ch : random) ch = static_cast<char>(rng());
  const Chunk c = chunk_of(random, 1);
  server.set_default(c.path(), Answer::ok(c.stored));
  LogCapture log;
  const std::vector<ChunkRef> refs = {c.ref};
  auto r = morvane::download_missing_chunks(*e, refs, kMaxChunk);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->bytes, c.ref.cs);
  // A pause mistaken for a silent server would show up as a second request here and as a warning
  // in the log below.
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(log.records().empty());
}

// ---- the limiter ----

TEST(RateLimiter, PausesByTheBytesOfTheWindow) {
  using Clock = morvane::Clock;
  constexpr std::uint64_t L = 1 << 20;  // the limit: 1 MiB per second
  struct Step {
    // The clock is set to this offset directly, so a pause that an earlier step returned is not
    // added to it.
    std::chrono::milliseconds at;  // since the limiter was made
    std::uint64_t bytes;
    std::optional<std::chrono::milliseconds> pause;
  };
  // The pause is the time the window's bytes should take at the limit, less the time already
  // passed. At 0.1 s with 1.5 L counted it is 1.5 s - 0.1 s = 1.4 s; at 2 s with 3 L it is 3 s - 2
  // s = 1 s. With 0.75 L after 1 s the result would be negative, so there is no pause. At 2.5 s
  // the earlier L is forgotten and L / 2 alone gives 0.5 s.
  struct Case {
    const char* what;
    std::uint64_t limit;
    std::vector<Step> steps;
  } cases[] = {
      {"no limit", 0, {{0ms, 100 * L, {}}, {10ms, 100 * L, {}}}},
      {"ahead of the limit", L, {{0ms, L / 2, 500ms}, {1000ms, L / 4, {}}}},
      {"1 MiB counted, 512 KiB at 0.1 s", L, {{0ms, L, 1000ms}, {100ms, L / 2, 1400ms}}},
      {"a window exactly 2 s old goes on", L, {{0ms, L, 1000ms}, {2000ms, 2 * L, 1000ms}}},
      {"after 2.5 s the window starts afresh", L, {{0ms, L, 1000ms}, {2500ms, L / 2, 500ms}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The start is an arbitrary non-zero time, so the limiter has to work from differences and not
    // from the clock's own value.
    const Clock::time_point start{std::chrono::hours(1)};
    testing_support::FakeClock clock(start);
    morvane::RateLimiter limiter(c.limit, clock);
    for (const auto& step : c.steps) {
      clock.set(start + step.at);
      auto pause = limiter.throttle(step.bytes);
      if (!step.pause) {
        EXPECT_FALSE(pause) << step.at.count();
        continue;
      }
      ASSERT_TRUE(pause) << step.at.count();
      const double got_ms = std::chrono::duration<double, std::milli>(*pause).count();
      // The tolerance of 0.01 ms absorbs rounding when the pause is converted between clock ticks
      // and floating point.
      EXPECT_NEAR(got_ms, static_cast<double>(step.pause->count()), 0.01);
    }
  }
}

}  // namespace
