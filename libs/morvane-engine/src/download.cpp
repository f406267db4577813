/*
 * Fetches chunks over HTTP into part files, checks them and renames them into the cache. A batch
 * keeps a bounded number of jobs alive on one thread: it steps them, waits on curl or the clock,
 * then lets curl deliver data to them. A job is a state machine that repeats attempts, resuming
 * from what its part file holds, until the chunk passes its check or the job fails for good.
 * Reading, decoding and renaming run on pool threads, which hand their outcome back through an
 * atomic flag.
 */
#include "morvane-engine/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/log.h"
#include "morvane-engine/sys.h"
#include "quillet-core/hash.h"
#include "quillet-core/pool.h"
#include "quillet-core/text.h"

namespace morvane {

namespace fs = std::filesystem;
using quillet::ChunkRef;

namespace {

// An attempt is counted before the disk is looked at, so checking an already complete part file
// uses one up without any request.
constexpr int kMaxAttempts = 6;
// Rejections by the decoder have this lower limit of their own: a chunk that arrives corrupt each
// time ends after 3 attempts, not 6.
constexpr int kMaxCorrupt = 3;

// The wait before the next attempt, after `made` attempts: 500, 1000, 2000, 4000, 4000 ms.
Clock::duration backoff(int made) {
  return std::chrono::milliseconds(250 << std::min(made, 4));
}

// None when the file is missing or its metadata cannot be read.
std::optional<std::uint64_t> file_length(const fs::path& p) {
  auto meta = sys::file_meta(p);
  if (!meta) return std::nullopt;
  return meta->size;
}

std::error_code remove_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
  return ec;
}

// At most `limit` + 1 bytes of the file, so that a file that grew past its size is seen
// as too long without being read whole.
struct Bytes {
  std::unique_ptr<char[]> data;  // not zeroed first: it is overwritten at once
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

// Loops because one read may return less than asked; zero bytes mean the end of the file. A file
// shorter than `limit` is not an error here, it just yields fewer bytes for the decoder to judge.
quillet::Result<Bytes, std::error_code> read_bounded(const fs::path& p, std::size_t limit) {
  sys::InputFile f;
  if (auto ec = f.open(p)) return quillet::fail(ec);
  Bytes out{std::unique_ptr<char[]>(new char[limit + 1]), 0};
  while (out.size < limit + 1) {
    auto n = f.read(out.data.get() + out.size, limit + 1 - out.size);
    if (!n) return quillet::fail(n.error());
    if (*n == 0) break;
    out.size += *n;
  }
  return out;
}

// "bytes START-END/TOTAL".
struct ContentRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t total = 0;
};

std::optional<ContentRange> parse_content_range(std::string_view v) {
  constexpr std::string_view kUnit = "bytes ";
  if (v.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  v.remove_prefix(kUnit.size());
  // Consumes one number and its separator from the front of `v`; a `stop` of '\0' demands that
  // nothing follows. For an unsigned value from_chars accepts no sign or leading space and reports
  // overflow, so these fail as well.
  auto number = [&](std::uint64_t& out, char stop) {
    const char* end = v.data() + v.size();
    auto [p, ec] = std::from_chars(v.data(), end, out);
    if (ec != std::errc() || p == v.data()) return false;
    v.remove_prefix(static_cast<std::size_t>(p - v.data()));
    if (stop == '\0') return v.empty();
    if (v.empty() || v.front() != stop) return false;
    v.remove_prefix(1);
    return true;
  };
  ContentRange r;
  if (!number(r.start, '-') || !number(r.end, '/') || !number(r.total, '\0')) return std::nullopt;
  return r;
}

class Batch;

// One chunk's way through its attempts.
class Job final : public BodySink {
 public:
  // The first attempt starts straight from BeforeAttempt, later ones pass through Backoff. A part
  // file that is already complete skips Transfer and goes to Check. Done is final.
  enum class State { BeforeAttempt, Backoff, Transfer, Check, Done };

  Job(Batch& batch, const ChunkRef& ref);
  ~Job() override;

  // Moves on as far as it can at `now`.
  void step(Clock::time_point now);
  // The transfer of the current attempt has ended.
  void transfer_ended();

  State state() const { return state_; }
  bool done() const { return state_ == State::Done; }
  // The acquire load pairs with the release store in start_check: once this returns true,
  // everything the worker wrote to checked_ is visible here.
  bool check_finished() const { return check_done_.load(std::memory_order_acquire); }
  // Backoff: the end of the wait; Transfer: the end of the speed-limit pause.
  std::optional<Clock::time_point> wake() const;
  HttpTransfer* transfer() const { return transfer_.get(); }
  CmdResult<std::uint64_t> take_result() { return std::move(result_); }

  bool on_head(const ResponseHead& head) override;
  bool on_data(std::string_view piece) override;
  bool hold() override;

 private:
  // Written by the worker, read by the loop thread only after check_finished() is true.
  // `rejection` is set just for Rejected, `failure` just for Failed.
  struct Checked {
    enum class Kind { Ok, Rejected, Failed } kind = Kind::Ok;
    std::optional<quillet::CoreError> rejection;
    std::optional<CmdError> failure;
  };

  void begin_attempt();
  void attempt_failed(CmdError e);
  void give_up();
  void finish(CmdResult<std::uint64_t> r);
  void start_check();
  void check();  // on a worker thread
  void check_finished_here();
  void stop(CmdError e);
  void abort_transfer();

  Batch& batch_;
  // Refers into the span given to Batch::run, which must stay alive until run returns.
  const ChunkRef& ref_;
  const fs::path part_;
  State state_ = State::BeforeAttempt;
  int attempts_ = 0;
  int corrupt_ = 0;
  std::optional<CmdError> last_error_;
  CmdResult<std::uint64_t> result_ = std::uint64_t{0};
  Clock::time_point backoff_until_{};

  // The current attempt.
  std::unique_ptr<HttpTransfer> transfer_;
  sys::OutputFile file_;
  // Bytes of the part file that this attempt builds on; a 200 answer resets it to 0. During a
  // transfer held_ + received_ is the length of the chunk so far.
  std::uint64_t held_ = 0;
  std::uint64_t received_ = 0;
  std::optional<CmdError> error_;  // why the sink stopped the transfer
  // End of the speed-limit pause, set by on_data and cleared by hold or step once that time has
  // come.
  std::optional<Clock::time_point> pause_until_;

  std::atomic<bool> check_done_{false};
  Checked checked_;
};

// Owns the curl multi handle and the table that leads from an easy handle back to its job. Both
// belong to the thread inside run; pool threads touch multi_ only to wake it.
class Batch {
 public:
  Batch(const Engine& engine, RateLimiter& limiter, const Clock& clock, std::uint32_t max_chunk,
        std::size_t concurrency)
      : engine(engine),
        limiter(limiter),
        clock(clock),
        max_chunk(max_chunk),
        concurrency_(std::max<std::size_t>(concurrency, 1)),
        multi_(curl_multi_init()) {}

  ~Batch() {
    // The pool goes first, because its tasks still use multi_ to wake the loop.
    pool_.reset();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Results in the order in which the downloads end.
  std::vector<CmdResult<std::uint64_t>> run(std::span<const ChunkRef> chunks);

  const Engine& engine;
  RateLimiter& limiter;
  const Clock& clock;
  const std::uint32_t max_chunk;

  bool cancelled() const { return engine.progress->cancel_requested(); }

  bool add(Job& job) {
    CURL* e = job.transfer()->easy();
    if (multi_ == nullptr || curl_multi_add_handle(multi_, e) != CURLM_OK) return false;
    jobs_[e] = &job;
    return true;
  }
  // Searches by job rather than by handle and does nothing when the job is not listed, so it can
  // be called for a transfer that has already been taken out.
  void remove(Job& job) {
    for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
      if (it->second == &job) {
        curl_multi_remove_handle(multi_, it->first);
        jobs_.erase(it);
        return;
      }
    }
  }
  // curl is through with the job's transfer, with `code`: follow a redirect, or end the
  // attempt.
  void transfer_done(Job& job, CURLcode code) {
    // Taken out before on_done, since curl starts a finished handle again only after it has been
    // removed and added anew.
    remove(job);
    // A redirect that cannot be started ends the attempt too.
    if (!job.transfer()->on_done(code) && add(job)) return;
    job.transfer_ended();
  }
  // Runs the decoding check of a finished chunk beside the transfers.
  void check(std::function<void()> task) {
    if (!pool_) {
      // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of one
      // thread.
      const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
      pool_ = std::make_unique<quillet::WorkerPool>(std::min(concurrency_, cores));
    }
    pool_->submit([this, task = std::move(task)] {
      task();
      // Ends a curl_multi_poll in progress, so that the loop sees the finished check at once
      // instead of after the time-out. curl allows this call from another thread.
      if (multi_ != nullptr) curl_multi_wakeup(multi_);
    });
  }

 private:
  void wait(const std::vector<std::unique_ptr<Job>>& active, Clock::time_point now);
  void drive();

  const std::size_t concurrency_;
  CURLM* multi_;
  std::unordered_map<CURL*, Job*> jobs_;
  std::unique_ptr<quillet::WorkerPool> pool_;
};

Job::Job(Batch& batch, const ChunkRef& ref)
    : batch_(batch), ref_(ref), part_(chunk_part_path(batch.engine.root, ref.h)) {}

Job::~Job() {
  abort_transfer();
}

std::optional<Clock::time_point> Job::wake() const {
  if (state_ == State::Backoff) return backoff_until_;
  if (state_ == State::Transfer && transfer_ && transfer_->held() && pause_until_)
    return *pause_until_;
  return std::nullopt;
}

// Loops so that a new state is acted on at once, and returns only when the job has to wait or is
// done. A failed start, for example, runs through BeforeAttempt into Backoff within one call.
void Job::step(Clock::time_point now) {
  for (;;) {
    switch (state_) {
      case State::BeforeAttempt:
        if (batch_.cancelled()) return finish(quillet::fail(cancelled_error()));
        if (attempts_ == 0) {
          begin_attempt();
          break;
        }
        state_ = State::Backoff;
        backoff_until_ = now + backoff(attempts_);
        break;
      case State::Backoff:
        // Checked again when the wait is over (and whenever the loop wakes during it), so
        // that no request follows a pause.
        if (batch_.cancelled()) return finish(quillet::fail(cancelled_error()));
        if (now < backoff_until_) return;
        begin_attempt();
        break;
      case State::Transfer:
        if (batch_.cancelled()) {
          abort_transfer();
          return finish(quillet::fail(cancelled_error()));
        }
        if (transfer_->held() && pause_until_ && now >= *pause_until_) {
          pause_until_.reset();
          if (CURLcode code = transfer_->resume(); code != CURLE_OK) {
            // The held piece ended the transfer (too long, say): end it now rather than
            // when the server next sends something.
            batch_.transfer_done(*this, code);
            break;
          }
        }
        return;
      case State::Check:
        // Cancellation is not looked at here: the worker is still using this job, which must not
        // become Done and be destroyed before the check is over.
        if (!check_finished()) return;
        check_finished_here();
        break;
      case State::Done:
        return;
    }
  }
}

// Decides from the part file's length what to do. With cs = 1000, a length of 1000 goes straight
// to the check, 400 asks for "bytes=400-", and 1200 cannot be a prefix of the chunk, so the file
// is removed and the chunk fetched from the start.
void Job::begin_attempt() {
  ++attempts_;
  received_ = 0;
  error_.reset();
  pause_until_.reset();
  const std::uint64_t cs = ref_.cs;
  held_ = file_length(part_).value_or(0);
  if (held_ == cs) return start_check();
  if (held_ > cs) {
    if (auto ec = remove_file(part_)) return attempt_failed(io_error(ec));
    held_ = 0;
  }
  auto url = batch_.engine.url(chunk_reference(ref_.h));
  if (!url) return attempt_failed(url.error());
  HttpRequest request = batch_.engine.get(*url);
  if (held_ > 0) request.header("range", fmt::format("bytes={}-", held_));
  transfer_ = std::make_unique<HttpTransfer>(batch_.engine.client, std::move(request), *this);
  if (transfer_->easy() == nullptr) {
    CmdError e = transfer_->result() ? CmdError(code::net, "no transfer")
                                     : net_error(transfer_->result().error());
    transfer_.reset();
    return attempt_failed(std::move(e));
  }
  if (!batch_.add(*this)) {
    transfer_.reset();
    return attempt_failed(CmdError(code::net, "HTTP client could not start the transfer"));
  }
  state_ = State::Transfer;
}

// The first reason wins; a later consequence of stopping must not replace it.
void Job::stop(CmdError e) {
  if (!error_) error_ = std::move(e);
}

bool Job::on_head(const ResponseHead& head) {
  const long status = head.status;
  // A 200 carries the whole body even if a range was asked for, so the held bytes are dropped and
  // the file is written from the start.
  if (status == 200) {
    held_ = 0;
    if (auto ec = file_.open(part_, sys::OutputFile::Mode::Truncate)) {
      stop(io_error(ec));
      return false;
    }
    return true;
  }
  if (status == 206 && held_ > 0) {
    // Appended only when the slice is the one asked for, of the chunk's size; anything
    // else would splice foreign bytes onto what is held.
    auto value = head.header("content-range");
    auto range = value ? parse_content_range(*value) : std::nullopt;
    // The end need not reach the last byte. With 400 of 1000 held, "bytes 400-699/1000" is
    // accepted; transfer_ended then finds 700 bytes, fails the attempt, and the next one resumes
    // at 700.
    if (!range || range->start != held_ || range->total != ref_.cs || range->end < range->start ||
        range->end >= range->total) {
      remove_file(part_);
      stop(CmdError(code::http, fmt::format("HTTP 206: Content-Range {} не подходит к bytes={}-/{}",
                                            value ? quillet::debug_quoted(*value) : "отсутствует",
                                            held_, ref_.cs)));
      return false;
    }
    if (auto ec = file_.open(part_, sys::OutputFile::Mode::Append)) {
      stop(io_error(ec));
      return false;
    }
    return true;
  }
  if (status == 401 || status == 403) {
    stop(CmdError(code::auth, fmt::format("HTTP {}: нет доступа к раздаче (нужен вход)", status)));
  } else if (status == 416) {
    // The server refused the range, so the part file is removed and the next attempt asks for the
    // whole chunk.
    remove_file(part_);
    stop(CmdError(code::http, "416"));
  } else {
    stop(CmdError(code::http, fmt::format("HTTP {}", status)));
  }
  return false;
}

// Says whether the transfer should stay paused. A recorded error lifts the pause, so that on_data
// can refuse the piece and end the transfer without waiting for the limiter.
bool Job::hold() {
  if (error_ || !pause_until_) return false;
  if (batch_.clock.now() < *pause_until_) return true;
  pause_until_.reset();
  return false;
}

bool Job::on_data(std::string_view piece) {
  if (error_) return false;
  if (batch_.cancelled()) {
    stop(cancelled_error());
    return false;
  }
  if (auto ec = file_.write(piece)) {
    stop(io_error(ec));
    return false;
  }
  received_ += piece.size();
  batch_.engine.progress->add_done(piece.size());
  // Stops at the first piece that goes past the declared size, so a server cannot fill the disk
  // with an endless body. The file is closed before removal, as Windows needs.
  if (held_ + received_ > ref_.cs) {
    file_.close();
    remove_file(part_);
    stop(CmdError(code::http, "ответ длиннее cs"));
    return false;
  }
  // The limiter is charged after the piece is written, so the pause delays the pieces that follow,
  // not this one.
  if (auto pause = batch_.limiter.throttle(piece.size()))
    pause_until_ = batch_.clock.now() + *pause;
  return true;
}

// The outcome is read before the transfer is destroyed, and the file is closed before the check,
// because a worker will open and rename it.
void Job::transfer_ended() {
  auto outcome = transfer_->result();
  transfer_.reset();
  if (auto ec = file_.close(); ec && !error_) error_ = io_error(ec);
  // The sink's own reason comes before curl's result: when the sink stops a transfer, curl would
  // report only a general failure.
  if (error_) return attempt_failed(*error_);
  if (!outcome) return attempt_failed(net_error(outcome.error()));
  // A short body leaves its bytes in the part file, where the next attempt picks them up.
  if (held_ + received_ != ref_.cs) {
    return attempt_failed(
        CmdError(code::net, fmt::format("обрыв: {} из {}", held_ + received_, ref_.cs)));
  }
  start_check();
}

// The job leaves the multi handle and the table before its transfer is destroyed, otherwise both
// would keep a pointer to a dead handle. The part file stays for a later resume.
void Job::abort_transfer() {
  if (transfer_) {
    batch_.remove(*this);
    transfer_.reset();
  }
  file_.close();
}

// Refused access and cancellation end the job at once, since repeating the request would not help.
// Other errors lead back to BeforeAttempt until the attempts run out.
void Job::attempt_failed(CmdError e) {
  state_ = State::BeforeAttempt;
  if (e.code == code::auth || e.code == code::cancelled) return finish(quillet::fail(std::move(e)));
  log::warn(log::kInstall, "чанк {} попытка {}: {}", ref_.h, attempts_, e.display());
  last_error_ = std::move(e);
  if (attempts_ >= kMaxAttempts) give_up();
}

void Job::give_up() {
  const std::string last = last_error_ ? last_error_->display() : std::string();
  finish(quillet::fail(
      CmdError(code::download, fmt::format("чанк {} не скачан после нескольких попыток: {}",
                                           std::string_view(ref_.h).substr(0, 12), last))));
}

void Job::finish(CmdResult<std::uint64_t> r) {
  result_ = std::move(r);
  state_ = State::Done;
}

// The flag is cleared before the task is submitted; clearing it afterwards could erase the signal
// of a worker that had already finished.
void Job::start_check() {
  state_ = State::Check;
  check_done_.store(false, std::memory_order_relaxed);
  batch_.check([this] {
    check();
    check_done_.store(true, std::memory_order_release);
  });
}

// Decoding comes before the rename, so a chunk reaches its cache name only after it has passed.
// The worker writes nothing but checked_ here and leaves state, counters and retries to the loop
// thread.
void Job::check() {
  checked_ = {};
  auto bytes = read_bounded(part_, ref_.cs);
  if (!bytes) {
    checked_.kind = Checked::Kind::Failed;
    checked_.failure = io_error(bytes.error());
    return;
  }
  auto decoded = quillet::decode_chunk(bytes->view(), ref_, batch_.max_chunk);
  if (!decoded) {
    checked_.kind = Checked::Kind::Rejected;
    checked_.rejection = decoded.error();
    return;
  }
  if (auto moved = rename_with_retry(part_, chunk_cache_path(batch_.engine.root, ref_.h)); !moved) {
    checked_.kind = Checked::Kind::Failed;
    checked_.failure = moved.error();
    return;
  }
  checked_.kind = Checked::Kind::Ok;
}

// A read or rename failure is final, as a new download would not cure a local disk error. Only a
// rejected chunk is fetched again.
void Job::check_finished_here() {
  switch (checked_.kind) {
    case Checked::Kind::Ok:
      // Counts just the bytes of the last attempt: 600 when 400 of 1000 were already held, and 0
      // when the part file was complete from the start.
      return finish(received_);
    case Checked::Kind::Failed:
      return finish(quillet::fail(*checked_.failure));
    case Checked::Kind::Rejected:
      break;
  }
  const quillet::CoreError& why = *checked_.rejection;
  log::warn(log::kInstall, "чанк {} битый после загрузки ({}), удаляю", ref_.h, why.display());
  // Without this the next attempt would find a file of full length and check the same bad bytes
  // again instead of downloading.
  remove_file(part_);
  last_error_ = core_error(why);
  ++corrupt_;
  state_ = State::BeforeAttempt;
  if (corrupt_ >= kMaxCorrupt || attempts_ >= kMaxAttempts) give_up();
}

// Gives one result for each chunk. A failed job does not stop the others; its error is simply put
// among the results.
std::vector<CmdResult<std::uint64_t>> Batch::run(std::span<const ChunkRef> chunks) {
  std::vector<CmdResult<std::uint64_t>> results;
  results.reserve(chunks.size());
  std::vector<std::unique_ptr<Job>> active;
  std::size_t next = 0;
  for (;;) {
    const Clock::time_point now = clock.now();
    while (active.size() < concurrency_ && next < chunks.size())
      active.push_back(std::make_unique<Job>(*this, chunks[next++]));
    bool ended = false;
    for (auto it = active.begin(); it != active.end();) {
      (*it)->step(now);
      if ((*it)->done()) {
        results.push_back((*it)->take_result());
        it = active.erase(it);
        ended = true;
      } else {
        ++it;
      }
    }
    if (active.empty() && next >= chunks.size()) break;
    // Starting new jobs before waiting matters when the last active job has just ended: there
    // would be nothing to wake the wait.
    if (ended && next < chunks.size()) continue;  // fill the freed places first
    wait(active, now);
    drive();
  }
  return results;
}

// Blocks until something may have changed: data on a transfer, a finished check, or the
// end of a wait.
void Batch::wait(const std::vector<std::unique_ptr<Job>>& active, Clock::time_point now) {
  std::size_t busy = 0;  // transfers receiving, and checks under way
  std::optional<Clock::time_point> wake;
  for (const auto& job : active) {
    switch (job->state()) {
      case Job::State::Transfer:
        // A held transfer does not count as busy, since it waits for the clock and not for the
        // network.
        if (!job->transfer()->held()) ++busy;
        break;
      case Job::State::Check:
        if (job->check_finished()) return;
        ++busy;
        break;
      default:
        break;
    }
    if (auto w = job->wake()) wake = wake ? std::min(*wake, *w) : *w;
  }
  if (busy > 0) {
    // At least once a second, as the client's idle time-out needs.
    auto timeout = std::chrono::milliseconds(1000);
    if (wake) {
      // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the pause ends. A
      // time already past gives a negative value, which the clamp turns into 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - now);
      timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
    }
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
  } else if (wake && *wake > now) {
    // Nothing is in flight, so the wait goes through the clock that was passed in, up to the
    // earliest wake time.
    clock.sleep(*wake - now);
  }
}

void Batch::drive() {
  if (multi_ == nullptr) return;
  int running = 0;
  curl_multi_perform(multi_, &running);
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
    if (m->msg != CURLMSG_DONE) continue;
    // Handle and code are copied first: transfer_done removes the handle from the multi, after
    // which curl no longer keeps the message valid.
    CURL* easy = m->easy_handle;
    const CURLcode code = m->data.result;
    auto it = jobs_.find(easy);
    if (it == jobs_.end()) continue;
    transfer_done(*it->second, code);
  }
}

}  // namespace

fs::path chunk_part_path(const fs::path& root, std::string_view hash) {
  return chunk_cache_path(root, fmt::format("{}.part", hash));
}

// A hash starting "ab12" gives "chunks/ab/ab12...", relative to the engine's base address. The
// hash needs at least two characters.
std::string chunk_reference(std::string_view hash) {
  return fmt::format("{}{}/{}", "chunks/", hash.substr(0, 2), hash);
}

CmdResult<DownloadTotals> download_missing_chunks(const Engine& engine,
                                                  std::span<const ChunkRef> chunks,
                                                  std::uint32_t max_chunk) {
  return download_missing_chunks(engine, chunks, max_chunk, Clock::system());
}

CmdResult<DownloadTotals> download_missing_chunks(const Engine& engine,
                                                  std::span<const ChunkRef> chunks,
                                                  std::uint32_t max_chunk, const Clock& clock) {
  if (chunks.empty()) return DownloadTotals{};
  RateLimiter limiter(engine.config.speed_limit, clock);
  // Bytes left by an earlier run are credited here, because jobs report only what they receive:
  // with 400 of 1000 held, 400 now and 600 during the transfer. The cap at cs keeps an oversized
  // file from counting for more than its chunk.
  for (const auto& c : chunks) {
    if (auto n = file_length(chunk_part_path(engine.root, c.h)))
      engine.progress->add_done(std::min<std::uint64_t>(c.cs, *n));
  }
  Batch batch(
      engine, limiter, clock, max_chunk,
      static_cast<std::size_t>(std::max<std::uint64_t>(engine.config.download_concurrency, 1)));
  DownloadTotals totals;
  totals.chunks = chunks.size();
  // Results come in the order the jobs ended, so the error returned is that of the chunk that
  // failed first, not of the first in the list.
  for (auto& r : batch.run(chunks)) {
    if (!r) return quillet::fail(std::move(r).error());
    totals.bytes += *r;
  }
  return totals;
}

CmdResult<std::uint64_t> download_chunk(const Engine& engine, const ChunkRef& chunk,
                                        RateLimiter& limiter, std::uint32_t max_chunk) {
  return download_chunk(engine, chunk, limiter, max_chunk, Clock::system());
}

// The caller's limiter is used, so its speed limit can span several calls. The single chunk yields
// exactly one result, which makes front() valid.
CmdResult<std::uint64_t> download_chunk(const Engine& engine, const ChunkRef& chunk,
                                        RateLimiter& limiter, std::uint32_t max_chunk,
                                        const Clock& clock) {
  Batch batch(engine, limiter, clock, max_chunk, 1);
  auto results = batch.run(std::span<const ChunkRef>(&chunk, 1));
  return std::move(results.front());
}

}  // namespace morvane
