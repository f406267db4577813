/*
 * Turns a command line into one engine operation and one JSON report. parse_args settles the
 * options, then run picks the command's function; install and verify, and status when it has a
 * base URL, build their engine through make_engine. While install or verify works, a
 * ProgressPrinter reads the engine's progress from a second thread, and it is gone before the
 * result is looked at. The report is printed whole at the end, so a command that fails leaves
 * `out` empty and explains itself on `err`.
 */
#include "engine-driver/driver.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "morvane-engine/engine.h"
#include "morvane-engine/fetch.h"
#include "morvane-engine/fsutil.h"
#include "morvane-engine/install.h"
#include "morvane-engine/progress.h"
#include "morvane-engine/uninstall.h"
#include "morvane-engine/verify.h"
#include "quillet-core/json.h"
#include "quillet-core/keys.h"

namespace morvane::driver {

// The values in parentheses repeat the defaults of Options by hand, so the two must be changed
// together.
const char* const kUsage = R"(usage: morvane-engine-driver COMMAND --dir DIR [options]

Commands:
  install                 install or update DIR to the channel's version
  verify                  check every file of the channel's version in DIR
  uninstall               remove the game from DIR (the saves stay)
  status                  the install state of DIR, and the channel with --base-url

Options:
  --dir DIR               the install folder
  --base-url URL          the content service
  --channel NAME          channel name (test)
  --keys FILE             trusted key list (the built-in one)
  --with-saves            uninstall: remove the saves too
  --speed-limit N         download limit in bytes per second (0: none)
  --progress-ms N         progress line interval (250; 0: none)
  --progress-times        progress lines carry the seconds since the start, and one
                          more comes when the operation ends
)";

namespace {

using quillet::fail;
using SResult = quillet::Result<void, std::string>;

// Accepts decimal digits up to the very end of the text. "12k" stops at the k, so p falls short of
// the end; a sign, a leading space or a value over 64 bits fails too. After a failure `out` may
// already hold the leading digits.
SResult number(const std::string& flag, const std::string& v, std::uint64_t& out) {
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc() || p != v.data() + v.size())
    return fail(flag + ": not a number: " + v);
  return {};
}

using Started = std::chrono::steady_clock::time_point;

// Prints a progress line every `progress_ms` until stopped; with `progress_times`,
// each with the seconds since `start`, and a last one at the stop, so that a reader
// can tell when each stage began and the operation ended.
class ProgressPrinter {
 public:
  ProgressPrinter(Progress& progress, std::FILE* err, const Options& o, Started start)
      : progress_(progress),
        err_(err),
        interval_(o.progress_ms),
        start_(o.progress_times ? std::optional<Started>(start) : std::nullopt) {
    // Started in the body, when all members exist, because loop() uses the mutex and the condition
    // variable at once.
    if (o.progress_ms > 0) thread_ = std::thread([this] { loop(); });
  }
  // Stops and joins the thread before the last line is printed, so that line cannot mix with a
  // periodic one. With an interval of 0 there was no thread, and no last line comes even with
  // `progress_times`.
  ~ProgressPrinter() {
    {
      // Setting the flag under the lock keeps the thread from missing it between its check and its
      // sleep.
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    if (!thread_.joinable()) return;
    thread_.join();
    if (start_) print();
  }

 private:
  // wait_for gives false when the interval ran out, which prints a line, and true once stop_ is
  // set. The first line therefore comes one interval after the start, and a shorter operation gets
  // no periodic line.
  void loop() {
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, interval_, [&] { return stop_; })) print();
  }

  // Runs on the thread, or in the destructor after the join, so there are never two at once. 1.5
  // seconds after the start a timed line begins "progress 1.500".
  void print() {
    const std::string snapshot = progress_.snapshot().to_json();
    if (start_) {
      const std::chrono::duration<double> since = std::chrono::steady_clock::now() - *start_;
      fmt::print(err_, "progress {:.3f} {}\n", since.count(), snapshot);
    } else {
      fmt::print(err_, "progress {}\n", snapshot);
    }
    // Flushed per line, so that a reader on a pipe sees progress as it happens.
    std::fflush(err_);
  }

  // Belongs to the engine, which has to outlive the printer.
  Progress& progress_;
  std::FILE* err_;
  std::chrono::milliseconds interval_;
  // Empty for plain lines, which also means no last line at the stop.
  std::optional<Started> start_;
  std::mutex mu_;
  std::condition_variable wake_;
  // Guarded by mu_.
  bool stop_ = false;
  std::thread thread_;
};

void print_json(std::FILE* out, const quillet::json::Writer& w) {
  fmt::print(out, "{}\n", w.str());
  std::fflush(out);
}

// Returns 1 so that a caller can report and leave in one statement. Key list errors do not come
// through here, since they give 2.
int failed(std::FILE* err, const CmdError& e) {
  fmt::print(err, "error: {}\n", e.display());
  return 1;
}

// The engine context of the options; none (with the reason printed) when the
// key list cannot be had or the engine cannot be built.
std::optional<EngineRef> make_engine(const Options& o, std::FILE* err, int& code) {
  // `code` is written only on failure: 2 for a key list that cannot be read or parsed, 1 when the
  // engine refuses the configuration. Without a key file config.keys stays as create() set it.
  EngineConfig config = EngineConfig::create(o.base_url, o.channel, o.dir);
  config.speed_limit = o.speed_limit;
  if (!o.keys_file.empty()) {
    auto text = sys::read_file(utf8_path(o.keys_file));
    if (!text) {
      fmt::print(err, "error: {}: {}\n", o.keys_file, text.error().message());
      code = 2;
      return std::nullopt;
    }
    auto keys = quillet::parse_keys(*text);
    if (!keys) {
      fmt::print(err, "error: {}: {}\n", o.keys_file, keys.error().display());
      code = 2;
      return std::nullopt;
    }
    config.keys = std::move(keys).value();
  }
  auto engine = Engine::create(std::move(config));
  if (!engine) {
    code = failed(err, engine.error());
    return std::nullopt;
  }
  return *engine;
}

// The accepted channel and its manifest, fetched the way the launcher does.
CmdResult<std::pair<quillet::Channel, quillet::Manifest>> channel_and_manifest(
    const Engine& engine) {
  FetchedChannel fetched = QTRY(fetch_channel(engine));
  quillet::Manifest manifest = QTRY(load_version_manifest(engine, fetched.channel));
  // The channel is moved out only now, because loading the manifest still needed it.
  return std::pair{std::move(fetched.channel), std::move(manifest)};
}

int install(const Options& o, std::FILE* out, std::FILE* err, Started start) {
  int code = 0;
  auto engine = make_engine(o, err, code);
  if (!engine) return code;
  auto docs = channel_and_manifest(**engine);
  if (!docs) return failed(err, docs.error());
  // The lambda bounds the printer's life: it is joined when the operation has returned, so an
  // error line or the report comes after the last progress line.
  CmdResult<InstallReport> report = [&] {
    ProgressPrinter printer(*(*engine)->progress, err, o, start);
    return install_version_task(*engine, docs->first, docs->second);
  }();
  if (!report) return failed(err, report.error());
  const InstallReport& r = *report;
  quillet::json::Writer w;
  w.begin_object();
  w.key("version");
  w.string(r.version);
  // The first pair fixes the element type for the bare braces after it. The order here is the
  // order in the JSON.
  for (auto [key, value] : {std::pair{"files_total", r.files_total},
                            {"files_assembled", r.files_assembled},
                            {"files_deleted", r.files_deleted},
                            {"chunks_needed", r.chunks_needed},
                            {"chunks_cached", r.chunks_cached},
                            {"chunks_local", r.chunks_local},
                            {"chunks_downloaded", r.chunks_downloaded},
                            {"bytes_downloaded", r.bytes_downloaded}}) {
    w.key(key);
    w.u64(value);
  }
  w.end_object();
  print_json(out, w);
  return 0;
}

// Damaged files are a finding, not a failure: they are listed in the report and the exit code
// stays 0.
int verify(const Options& o, std::FILE* out, std::FILE* err, Started start) {
  int code = 0;
  auto engine = make_engine(o, err, code);
  if (!engine) return code;
  auto docs = channel_and_manifest(**engine);
  if (!docs) return failed(err, docs.error());
  CmdResult<VerifyReport> report = [&] {
    ProgressPrinter printer(*(*engine)->progress, err, o, start);
    return verify_installation(**engine, docs->second);
  }();
  if (!report) return failed(err, report.error());
  quillet::json::Writer w;
  w.begin_object();
  w.key("damaged");
  w.begin_array();
  for (const auto& p : report->damaged) w.string(p);
  w.end_array();
  w.key("checked");
  w.u64(report->checked);
  w.end_object();
  print_json(out, w);
  return 0;
}

// Needs no engine, so --base-url, --channel and --keys have no effect here.
int uninstall(const Options& o, std::FILE* out, std::FILE* err) {
  auto bytes = remove_installation(o.dir, o.with_saves);
  if (!bytes) return failed(err, bytes.error());
  quillet::json::Writer w;
  w.begin_object();
  w.key("bytes");
  w.u64(*bytes);
  w.end_object();
  print_json(out, w);
  return 0;
}

int status(const Options& o, std::FILE* out, std::FILE* err) {
  const auto root = long_path(o.dir);
  auto state = load_state(root);
  // An unreadable state is an error, while a folder without one is reported as "installed": false.
  if (!state) return failed(err, state.error());
  quillet::json::Writer w;
  w.begin_object();
  w.key("installed");
  w.boolean(state->has_value());
  if (*state) {
    const quillet::State& s = **state;
    w.key("installed_version");
    // Both branches write a value, so the key is present even when there is no version.
    s.installed_version ? w.string(*s.installed_version) : w.null();
    w.key("target_version");
    s.target_version ? w.string(*s.target_version) : w.null();
    w.key("phase");
    w.string(quillet::phase_name(s.phase));
    w.key("channel");
    w.string(s.channel);
    w.key("seen_seq");
    w.u64(s.seen_seq);
    w.key("files");
    w.u64(s.files.size());
  }
  w.key("size");
  w.u64(dir_size(root));
  // A failed fetch becomes "channel_error" in a report that still succeeds, but a bad key list or
  // an engine that cannot be built ends the command without a report.
  if (!o.base_url.empty()) {
    int code = 0;
    auto engine = make_engine(o, err, code);
    if (!engine) return code;
    auto fetched = fetch_channel(**engine);
    if (fetched) {
      w.key("channel_version");
      w.string(fetched->channel.version);
      w.key("channel_seq");
      w.u64(fetched->channel.seq);
      w.key("offline");
      w.boolean(fetched->offline);
    } else {
      w.key("channel_error");
      w.string(fetched.error().display());
    }
  }
  w.end_object();
  print_json(out, w);
  return 0;
}

}  // namespace

quillet::Result<Options, std::string> parse_args(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps i onto the value, so the main loop skips it. Whatever follows is taken, even text that
    // starts with a dash; `a` still refers to the option for the message.
    auto value = [&]() -> quillet::Result<std::string, std::string> {
      if (i + 1 >= args.size()) return fail(a + ": a value is missing");
      return args[++i];
    };
    // Returns at once, so the checks for a command and a folder do not apply.
    if (a == "--help" || a == "-h") {
      o.help = true;
      return o;
    } else if (a == "--with-saves") {
      o.with_saves = true;
    } else if (a == "--progress-times") {
      o.progress_times = true;
    } else if (a == "--dir") {
      o.dir = QTRY(value());
    } else if (a == "--base-url") {
      o.base_url = QTRY(value());
    } else if (a == "--channel") {
      o.channel = QTRY(value());
    } else if (a == "--keys") {
      o.keys_file = QTRY(value());
    } else if (a == "--speed-limit") {
      QTRY_VOID(number(a, QTRY(value()), o.speed_limit));
    } else if (a == "--progress-ms") {
      std::uint64_t ms = 0;
      QTRY_VOID(number(a, QTRY(value()), ms));
      // The limit also keeps the cast to unsigned from losing anything.
      if (ms > 60'000) return fail(a + ": at most 60000");
      o.progress_ms = static_cast<unsigned>(ms);
    } else if (a.starts_with("-")) {
      // Has to stand behind the known options and before the command, or a mistyped option would
      // be taken for the command.
      return fail("unknown option " + a);
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      return fail("one command only, got " + o.command + " and " + a);
    }
  }
  if (o.command.empty()) return fail("no command");
  // These two cannot work without the service; status asks it only when a URL is given.
  const bool online = o.command == "install" || o.command == "verify";
  if (!online && o.command != "uninstall" && o.command != "status")
    return fail("unknown command " + o.command);
  if (o.dir.empty()) return fail("--dir is required");
  if (online && o.base_url.empty()) return fail(o.command + ": --base-url is required");
  return o;
}

int run(const Options& o, std::FILE* out, std::FILE* err) {
  // Taken before the engine is built, so the printed seconds include fetching the channel and
  // manifest.
  const Started start = std::chrono::steady_clock::now();
  if (o.command == "install") return install(o, out, err, start);
  if (o.command == "verify") return verify(o, out, err, start);
  if (o.command == "uninstall") return uninstall(o, out, err);
  if (o.command == "status") return status(o, out, err);
  // Reached only by a caller that did not take its Options from a normal parse.
  fmt::print(err, "unknown command {}\n", o.command);
  return 2;
}

}  // namespace morvane::driver
