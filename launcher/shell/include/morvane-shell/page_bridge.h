#pragma once
// One message of the page, whatever carried it (the window's script message
// handler, or the test host's loopback HTTP): read, checked against the page's
// permissions, and handed to the dispatcher or to the shell's own operation.
//
// Threading: handle() runs on the shell's main thread; `answer` is called
// exactly once, on any thread (asynchronous commands answer from the runtime).
// has_listener() may be called from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "morvane-launcher/shell.h"
#include "morvane-shell/bridge.h"
#include "morvane-shell/permissions.h"

namespace morvane::launcher {

// The shell's side of the page's own operations, each run on the main thread.
class PageOps {
 public:
  virtual ~PageOps() = default;
  virtual void minimize() = 0;
  virtual void close() = 0;
  // Moves the window from the last press of a mouse button; false without one.
  virtual bool start_dragging() = 0;
  // Shows the box; for a confirmation `done` gets whether OK was chosen.
  virtual void show_message(const DialogArgs& args, std::function<void(bool)> done) = 0;
};

using AnswerFn = std::function<void(std::string envelope)>;

class PageBridge {
 public:
  PageBridge(PermissionGrant grant, CommandHandler handler)
      : grant_(grant), handler_(std::move(handler)) {}

  void handle(App& app, PageOps& ops, const Caller& caller, std::string_view text, AnswerFn answer);

  bool has_listener(std::string_view event) const;

 private:
  void operation(PageOps& ops, const BridgeMessage& m, AnswerFn& answer);

  PermissionGrant grant_;
  CommandHandler handler_;
  mutable std::mutex mu_;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
  std::uint64_t next_id_ = 1;
};

// The envelope of a command's reply.
std::string envelope_of(const Reply& reply);

}  // namespace morvane::launcher
