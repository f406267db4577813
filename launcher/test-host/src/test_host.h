#pragma once
// The native side of the launcher for the page's browser tests: the launcher
// library, the real asset store and resolver, and a headless shell behind the
// same boundary that speaks the bridge over loopback HTTP. Built for tests only:
// any local process that learns its port and token could drive it.
//
// Endpoints (every one refuses another Host than its own loopback address, and a
// browser request from another origin):
//   GET  /...              the page from the store, the policy on ".html"
//   POST /bridge           one bridge message; the answer envelope
//   GET  /events?after=N   events after number N: [{"seq","event","payload"}];
//                          waits up to 20 s for one
//   POST /emit?event=E     sends event E with the body as its JSON payload
//   POST /script/confirm   body "true" or "false": the answer of the next confirmation
//   POST /script/folder    body: the folder the next pick_folder chooses; empty: cancel
//   GET  /record           {"dialogs":[...],"windows":[...],"opened":[...]}
// All but the page need the header "X-Morvane-Token" with the host's token;
// /bridge also takes "X-Morvane-Page-Origin", the origin of the calling page.
//
// Threading: bridge messages run one at a time on the host's own main thread,
// as the real shell runs them on its UI thread.

#include <cstdint>
#include <memory>
#include <string>

#include "morvane-launcher/shell.h"
#include "morvane-shell/asset_store.h"

namespace morvane::launcher {

class TestHost {
 public:
  // Binds 127.0.0.1:`port` (0: any free port).
  TestHost(const AssetStore& assets, CommandHandler handler, std::uint16_t port = 0);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"
  const std::string& token() const;
  App& app();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::launcher
