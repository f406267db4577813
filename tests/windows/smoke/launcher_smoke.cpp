/*
 * Runs the launcher library's start-up helpers on the real user folders and prints what they
 * returned as one line. Results are shown, not checked, so the exit code is 0 either way.
 */
#include <cstdio>

#include "morvane-launcher/entry.h"
#include "morvane-launcher/logging.h"
#include "morvane-launcher/opener.h"
#include "morvane-launcher/private_files.h"

namespace quillet {
// Returns the text unchanged, so no case folding happens here.
std::string lower_full(std::string_view s) { return std::string(s); }
}  // namespace quillet

int main(int argc, char** argv) {
  using namespace morvane::launcher;
  auto args = collect_args(argc, argv);
  auto dir = app_data_dir(process_env());
  auto game = default_game_dir(process_env());
  auto ec = create_private_dirs(dir);
  if (!ec) ec = write_private_file(dir / "smoke.tmp", "x");
  AppendFile log;
  if (!log.open(dir / "smoke.log")) (void)log.write("line\n");
  auto stamp = local_stamp(LogClock::system().clock->wall(), LogClock::system());
  int ran = 0;
  auto thread_ec = run_on_thread_with_stack(std::size_t{8} << 20, "smoke", [&] { ran = 1; });
  // Without an extra argument the && stops before start_detached, and the last number printed is
  // 0.
  bool started = args.size() > 1 && start_detached(file_manager_program(), {args[1]});
  std::printf("%zu %s %s %d %s %d %d %d\n", args.size(), dir.string().c_str(),
              game.string().c_str(), ec.value(), stamp.date.c_str(), thread_ec.value(), ran,
              static_cast<int>(started));
  return 0;
}
