// morvane-engine-driver: runs one engine operation on a folder.

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine-driver/driver.h"

// Bad options print the reason and the usage on stderr and give 2, while --help prints the usage
// on stdout and gives 0.
int main(int argc, char** argv) {
  using namespace morvane::driver;
  auto options = parse_args(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    fmt::print(stderr, "morvane-engine-driver: {}\n\n{}", options.error(), kUsage);
    return 2;
  }
  if (options->help) {
    fmt::print("{}", kUsage);
    return 0;
  }
  return run(*options, stdout, stderr);
}
