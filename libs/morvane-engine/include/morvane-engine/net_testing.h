#pragma once
// For tests only: what a test needs to point the client at a loopback server. Nothing
// of the program sets these; there is no setting or environment variable behind them.

#include <optional>
#include <string>
#include <vector>

#include "morvane-engine/net.h"

namespace morvane::net_testing {

struct Hooks {
  // PEM certificates trusted instead of the system's store.
  std::string ca_pem;
  // Host names whose connections go to 127.0.0.1 (same port), so that a test can use
  // a base URL whose host is not a loopback host.
  std::vector<std::string> loopback_names;
  // Time-outs for clients built by build_client(base).
  std::optional<ClientTimeouts> timeouts;
};

// Applies to clients built afterwards, process-wide.
void set_hooks(Hooks hooks);
void clear_hooks();

}  // namespace morvane::net_testing
