#pragma once
// The shared worker pool, started with the engine's error for a thread that
// cannot be started.

#include <cstddef>
#include <memory>

#include "morvane-engine/error.h"
#include "quillet-core/pool.h"

namespace morvane {

using quillet::WorkerPool;

// "E_IO" with the thread library's text when a thread cannot be started.
CmdResult<std::unique_ptr<WorkerPool>> start_workers(std::size_t threads);

}  // namespace morvane
