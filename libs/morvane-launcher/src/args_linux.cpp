/*
 * Collects the command-line arguments in order, program name included, leaving out those that are
 * not UTF-8.
 */
#include "morvane-launcher/entry.h"
#include "morvane-launcher/text.h"

namespace morvane::launcher {

std::vector<std::string> collect_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    if (argv[i] != nullptr && is_utf8(argv[i])) args.emplace_back(argv[i]);
  return args;
}

}  // namespace morvane::launcher
