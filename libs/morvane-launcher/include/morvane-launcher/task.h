#pragma once
// The one background operation (install, verify, repair) and its progress emitter,
// both tasks of the shell's runtime.
//
// Threading: the emitter wakes every 250 ms and emits one reading of the progress block;
// the runner does the operation, then stops the emitter and waits until it has ended,
// clears the busy flag, logs one line and emits "task-done", in that order, on every path
// (exceptions included). So "task-done" is the last event of an operation, and the page
// finds the busy flag clear when it gets it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "morvane-engine/engine.h"
#include "morvane-engine/error.h"
#include "morvane-engine/install.h"
#include "morvane-engine/progress.h"
#include "morvane-engine/verify.h"
#include "morvane-launcher/shell.h"

namespace morvane::launcher {

inline constexpr std::chrono::milliseconds kProgressPeriod{250};

// Emits "progress" every period, the first one period after the start, until stopped.
TaskHandle start_progress_emitter(App& app, std::shared_ptr<Progress> progress);

// The operation: the channel, the manifest of its version, then by `kind` (compared
// exactly, only after both fetches). Gives the summary text.
CmdResult<std::string> run_operation(App& app, const EngineRef& engine, std::string_view kind);

// Runs the operation and ends it as the header says. Blocks until then.
void run_task(App& app, EngineRef engine, std::string kind, TaskHandle emitter);
// The same around any operation; an exception out of it ends the task with "E_IO".
void run_task(App& app, std::string kind, TaskHandle emitter,
              const std::function<CmdResult<std::string>()>& operation);

std::string install_summary(const InstallReport& r);
std::string verify_summary(const VerifyReport& r);
std::string repair_summary(const VerifyReport& verified, const InstallReport& installed);

}  // namespace morvane::launcher
