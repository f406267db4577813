/*
 * Builds the worker pool and turns a std::system_error from its construction into an io CmdError.
 */
#include "pool.h"

#include <system_error>

namespace morvane {

CmdResult<std::unique_ptr<WorkerPool>> start_workers(std::size_t threads) {
  try {
    return std::make_unique<WorkerPool>(threads);
  } catch (const std::system_error& e) {
    return quillet::fail(CmdError(code::io, e.what()));
  }
}

}  // namespace morvane
