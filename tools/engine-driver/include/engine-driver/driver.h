#pragma once
// The engine driver: one engine operation on one folder, with progress lines
// while it runs and its report at the end.
//
// Progress goes to the error stream as "progress <snapshot JSON>" lines, every
// `progress_ms` while an operation runs; with `progress_times` they read
// "progress <seconds since the start> <snapshot JSON>", and one more comes when the
// operation ends. The report is one JSON object on the output stream. A failed
// operation prints "error: [CODE] message" and exits 1.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "quillet-core/result.h"

namespace morvane::driver {

struct Options {
  std::string command;  // install, verify, uninstall, status
  std::string dir;
  std::string base_url;
  std::string channel = "test";
  std::string keys_file;  // key list; the built-in one when empty
  bool with_saves = false;
  std::uint64_t speed_limit = 0;  // bytes per second, 0 = none
  unsigned progress_ms = 250;     // 0: no progress lines
  bool progress_times = false;
  bool help = false;
};

// `args` without the program name.
quillet::Result<Options, std::string> parse_args(const std::vector<std::string>& args);

// Exit code: 0 success, 1 the operation failed, 2 bad options or key list.
int run(const Options& options, std::FILE* out, std::FILE* err);

extern const char* const kUsage;

}  // namespace morvane::driver
