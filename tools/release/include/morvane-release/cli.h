#pragma once
// The command line of the release builder, mapped onto ReleaseOptions.

#include <string>
#include <vector>

#include "morvane-release/release.h"

namespace morvane::release {

struct CommandLine {
  ReleaseOptions release;
  std::string key_list_file;  // where to write the key-list line; none when empty
  bool help = false;
};

// `args` without the program name.
quillet::Result<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

extern const char* const kUsage;

}  // namespace morvane::release
