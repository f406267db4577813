/*
 * Runs an install, verify or repair and reports it through "progress" and "task-done" events.
 * run_task wraps the operation, turns its result or exception into one TaskDoneEvent, and sends
 * that after the progress emitter has stopped and the busy flag is clear. run_operation does the
 * work by kind, fetching the channel and manifest first. The busy flag is cleared here but not set
 * here, so it must be set before run_task starts.
 */
#include "morvane-launcher/task.h"

#include <fmt/format.h>

#include <exception>
#include <optional>

#include "morvane-engine/codes.h"
#include "morvane-engine/fetch.h"
#include "morvane-engine/log.h"
#include "morvane-launcher/app_state.h"
#include "morvane-launcher/logging.h"
#include "morvane-launcher/payloads.h"

namespace morvane::launcher {

namespace {

// The text of an exception that ended a piece of work.
std::string abort_text(std::exception_ptr e) {
  // Rethrowing is the way to look inside an exception_ptr; a type not derived from std::exception
  // has no text to add.
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("операция прервана: {}", ex.what());
  } catch (...) {
    return "операция прервана";
  }
}

// The verification on the runtime's pool for blocking work; the runner waits for it.
CmdResult<VerifyReport> verify_blocking(App& app, const EngineRef& engine,
                                        const quillet::Manifest& manifest) {
  // Shared with the task, so the slot lives as long as either side holds it. It starts empty, and
  // the join below orders the task's write before the read here.
  auto result = std::make_shared<std::optional<CmdResult<VerifyReport>>>();
  TaskHandle work = app.runtime().spawn_blocking([result, engine, manifest](std::stop_token) {
    try {
      result->emplace(verify_installation(*engine, manifest));
    } catch (...) {
      // An exception leaving a std::thread's function would end the process, so it becomes an
      // ordinary error here.
      result->emplace(quillet::fail(CmdError{code::io, abort_text(std::current_exception())}));
    }
  });
  work.join();
  // Still empty after the join: the task ended without storing an outcome.
  if (!*result) return quillet::fail(CmdError{code::io, "проверка прервана"});
  return std::move(**result);
}

// Clears the busy flag and stops the emitter however the runner leaves, so that neither
// an exception nor an early return can leave the launcher busy for good.
class TaskEnd {
 public:
  TaskEnd(AppState& state, TaskHandle emitter) : state_(state), emitter_(std::move(emitter)) {}
  ~TaskEnd() { finish(); }
  TaskEnd(const TaskEnd&) = delete;
  TaskEnd& operator=(const TaskEnd&) = delete;

  void finish() {
    // run_task calls this before its event and the destructor calls it again; the second call does
    // nothing.
    if (done_) return;
    done_ = true;
    emitter_.request_stop();
    // An emission under way completes before this returns: none can follow "task-done".
    emitter_.join();
    // Cleared after the join, or the launcher would read as free while progress of the old
    // operation could still be sent.
    state_.busy.store(false);
  }

 private:
  AppState& state_;
  TaskHandle emitter_;
  bool done_ = false;
};

}  // namespace

// The task keeps a reference to `app`, which must outlive it, and shares ownership of `progress`.
// The first event follows a full period, not the start.
TaskHandle start_progress_emitter(App& app, std::shared_ptr<Progress> progress) {
  return app.runtime().spawn([&app, progress = std::move(progress)](std::stop_token stop) {
    // A fresh wait after each emission: the period is a pause, not a beat.
    while (sleep_for(stop, kProgressPeriod)) {
      const std::string payload = progress->snapshot().to_json();
      // A failed emission, or one that throws a std::exception, is logged and the loop goes on, so
      // one lost event does not end the reporting.
      ShellStatus sent = quillet::fail(std::string("?"));
      try {
        sent = app.emit("progress", payload);
      } catch (const std::exception& e) {
        sent = quillet::fail(std::string(e.what()));
      }
      if (!sent) log::warn(kLogTarget, "emit progress: {}", sent.error());
    }
  });
}

std::string install_summary(const InstallReport& r) {
  // Bytes are divided by 1024 * 1024: 5242880 bytes print as 5.0.
  return fmt::format("{} файлов, {:.1f} МБ", r.files_assembled,
                     static_cast<double>(r.bytes_downloaded) / 1048576.0);
}

std::string verify_summary(const VerifyReport& r) {
  return fmt::format("проверено {}, повреждено {}", r.checked, r.damaged.size());
}

std::string repair_summary(const VerifyReport& verified, const InstallReport& installed) {
  // The second number counts files the installation assembled, which need not equal the damaged
  // count.
  return fmt::format("повреждено {}, исправлено {}", verified.damaged.size(),
                     installed.files_assembled);
}

// The channel and manifest are fetched before `kind` is looked at, so their errors come ahead of
// the one for an unknown kind. QTRY returns the first error to the caller.
CmdResult<std::string> run_operation(App& app, const EngineRef& engine, std::string_view kind) {
  const FetchedChannel fetched = QTRY(fetch_channel(*engine));
  const quillet::Manifest manifest = QTRY(load_version_manifest(*engine, fetched.channel));
  if (kind == "install") {
    const InstallReport r = QTRY(install_version_task(engine, fetched.channel, manifest));
    return install_summary(r);
  }
  if (kind == "verify") {
    const VerifyReport r = QTRY(verify_blocking(app, engine, manifest));
    return verify_summary(r);
  }
  if (kind == "repair") {
    std::optional<CmdResult<VerifyReport>> verified;
    app.runtime().block_in_place([&] { verified.emplace(verify_installation(*engine, manifest)); });
    const VerifyReport damaged = QTRY(std::move(*verified));
    // The installation runs whatever the verification found; the damage report goes into the
    // summary and does not steer the repair.
    const InstallReport installed = QTRY(install_version_task(engine, fetched.channel, manifest));
    return repair_summary(damaged, installed);
  }
  return quillet::fail(CmdError{code::arg, "неизвестная операция"});
}

void run_task(App& app, EngineRef engine, std::string kind, TaskHandle emitter) {
  // A copy, because `kind` is moved away before the operation runs. Capturing by reference is
  // sound since the other run_task calls the operation before it returns.
  const std::string k = kind;
  run_task(app, std::move(kind), std::move(emitter), [&]() -> CmdResult<std::string> {
    auto result = run_operation(app, engine, k);
    // Drops this reference to the engine before the end of the task is announced.
    engine.reset();
    return result;
  });
}

void run_task(App& app, std::string kind, TaskHandle emitter,
              const std::function<CmdResult<std::string>()>& operation) {
  // Built before anything else that can fail, so its destructor covers the exits below.
  TaskEnd end(app.state(), std::move(emitter));
  TaskDoneEvent done{std::move(kind), false, std::nullopt, {}};
  try {
    auto result = operation();
    if (result) {
      done.ok = true;
      done.summary = std::move(result).value();
    } else {
      done.error = std::move(result).error();
    }
  } catch (...) {
    done.error = CmdError{code::io, abort_text(std::current_exception())};
  }
  // Ends before the event goes out, so a listener that reacts to "task-done" by starting another
  // operation finds the busy flag clear.
  end.finish();
  try {
    if (done.ok)
      log::info(kLogTarget, "{}: {}", done.kind, done.summary);
    else
      log::warn(kLogTarget, "{}: {}", done.kind, done.error->display());
    // A failed emission reaches nobody; there is nothing left to tell.
    (void)app.emit("task-done", done.to_json());
  } catch (...) {
  }
}

}  // namespace morvane::launcher
