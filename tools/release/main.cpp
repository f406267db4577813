// morvane-release: builds a release of the content service from a folder.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "morvane-release/cli.h"

// Exit codes: 0 for success or help, 1 when the build or the key list fails, 2 for a bad command
// line.
int main(int argc, char** argv) {
  using namespace morvane::release;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto cl = parse_command_line(args);
  if (!cl) {
    fmt::print(stderr, "morvane-release: {}\n\n{}", cl.error(), kUsage);
    return 2;
  }
  // Must come before the build: the parser returns early on help, with the required options
  // possibly unset.
  if (cl->help) {
    fmt::print("{}", kUsage);
    return 0;
  }
  auto info = build_release(cl->release);
  if (!info) {
    fmt::print(stderr, "morvane-release: {}\n", info.error());
    return 1;
  }
  if (!cl->key_list_file.empty()) {
    std::ofstream f(cl->key_list_file, std::ios::binary | std::ios::trunc);
    f << info->key_line << '\n';
    // Closing first flushes the buffer, so the check below also sees a failed last write, as well
    // as a failed open. The release itself is already on disk by then.
    f.close();
    if (!f) {
      fmt::print(stderr, "morvane-release: cannot write {}\n", cl->key_list_file);
      return 1;
    }
  }
  fmt::print("channel   {}\nmanifest  {} ({})\nfiles     {}, {} bytes\n", info->channel_file,
             info->manifest_file, info->manifest_sha256, info->manifest.files.size(),
             info->manifest.total_size);
  fmt::print("chunks    {} ({} new), {} bytes stored\nkey       {}\n", info->chunks,
             info->chunks_written, info->stored_bytes, info->key_line);
  return 0;
}
