// The test host as a program: prints {"url":...,"token":...} on one line, then
// serves until its standard input closes (the driver that started it went away).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "morvane-launcher/commands.h"
#include "morvane-shell/asset_store.h"
#include "quillet-core/json.h"
#include "test_host.h"

int main(int argc, char** argv) {
  unsigned long port = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  if (port > 65535) {
    std::fprintf(stderr, "usage: morvane-test-host [PORT]\n");
    return 2;
  }
  morvane::launcher::TestHost host(morvane::launcher::embedded_assets(),
                                   morvane::launcher::invoke_handler,
                                   static_cast<std::uint16_t>(port));
  std::string line = "{\"url\":" + quillet::json::quoted(host.url()) +
                     ",\"token\":" + quillet::json::quoted(host.token()) + "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}
