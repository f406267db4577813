// Runs one install of a manifest from a local content folder, for the crash
// tests: they start it with MORVANE_FAULT_AT set and look at what it left.
//
//   install_driver <content folder> <manifest file> <game folder> <channel seq>
//
// Prints "ok <changes made>" and exits 0 on success, prints the error and
// exits 1 on failure.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "install_support.h"
#include "morvane-engine/install.h"
#include "morvane-engine/log.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: install_driver <content> <manifest> <game> <seq>\n", stderr);
    return 2;
  }
  morvane::log::set_max_level(morvane::log::Level::Error);
  auto manifest = quillet::Manifest::deserialize(testing_support::slurp(argv[2]));
  if (!manifest) {
    std::fprintf(stderr, "manifest: %s\n", manifest.error().to_string().c_str());
    return 2;
  }
  auto engine = testing_support::make_engine(argv[3]);
  auto report =
      morvane::install_version_task(engine, testing_support::channel_with_seq(std::stoull(argv[4])),
                                    *manifest, testing_support::store_ops(argv[1]));
  if (!report) {
    std::printf("%s\n", report.error().display().c_str());
    return 1;
  }
  std::printf("ok %llu\n", static_cast<unsigned long long>(morvane::sys::fault_points_passed()));
  return 0;
}
