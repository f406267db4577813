// The page's bridge messages, on hostile bytes, through the whole handler: no
// message reaches the dispatcher unless it names a command and carries an
// argument object, every message is answered exactly once with an envelope,
// and no shell operation runs that the page is not granted.

#include <string>

#include "fuzz_support.h"
#include "morvane-launcher/app_state.h"
#include "morvane-shell/bridge.h"
#include "morvane-shell/page_bridge.h"
#include "quillet-core/json.h"
#include "record_writer.h"

namespace {

namespace json = quillet::json;
using namespace morvane::launcher;

// The kind is peeked before anything is consumed, so `[]`, `null` or a bare string fails at once,
// while `{}` passes. The skip then walks the whole object, so broken content inside it fails too.
bool is_object(std::string_view text) {
  return json::read_document(text,
                             [](json::Reader& r) -> json::Status {
                               auto k = QTRY(r.peek());
                               if (k != json::Kind::Object)
                                 return quillet::fail(r.error("not an object"));
                               return r.skip();
                             })
      .ok();
}

// One object plays both the application and the page's window operations. Each method that takes a
// `done` callback runs it before returning, so no reply that depends on one is still pending when
// the answers are counted.
struct Stub final : App, PageOps {
  AppState& state() override {
    // Built on first use and then shared by every later input in the process.
    static AppState s{Settings{}};
    return s;
  }
  // The dispatcher given to the bridge never needs a runtime, so any path that asks for one stops
  // the run.
  Runtime& runtime() override { std::abort(); }
  std::string package_version() const override { return "0.3.2"; }
  std::shared_ptr<UpdateService> update_service() override { return nullptr; }
  ShellStatus emit(std::string_view, std::string) override { return {}; }
  ShellStatus window(std::string_view, WindowOp) override { return {}; }
  void pick_folder(std::function<void(std::optional<std::string>)> done) override { done({}); }
  void message_dialog(MessageDialog, std::function<void(bool)> done) override { done(false); }
  void minimize() override {}
  void close() override {}
  bool start_dragging() override { return true; }
  void show_message(const DialogArgs& args, std::function<void(bool)> done) override { done(true); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  // Read here separately from the handler; this result is the yardstick for the dispatcher and the
  // envelope checks.
  auto m = read_bridge_message(text);
  if (m) {
    FUZZ_CHECK(!m->name.empty(), "a message without a name");
    FUZZ_CHECK(is_object(m->args), "arguments that are no object: " + m->args);
  }

  static Stub stub;
  PageBridge bridge(page_permissions(kAppOrigin), [&](App&, CommandCall& call) {
    // `m.ok()` stands first so that a failed result is never dereferenced.
    FUZZ_CHECK(m.ok() && m->kind == BridgeKind::Command, "a command from a malformed message");
    FUZZ_CHECK(call.name == m->name && call.args == m->args, "the call is not the message");
    FUZZ_CHECK(!call.name.empty() && is_object(call.args), "a call without name or object");
    return call.responder.resolve("null");
  });
  int answers = 0;
  std::string envelope;
  bridge.handle(stub, stub, Caller{kMainWindow, kAppOrigin}, text, [&](std::string e) {
    ++answers;
    envelope = std::move(e);
  });
  // The count is checked before the envelope: after no answer the string would still be empty, and
  // after two it would hold only the last.
  FUZZ_CHECK(answers == 1, "answered " + std::to_string(answers) + " times");
  FUZZ_CHECK(fuzz::is_json(envelope), "an envelope that is no JSON: " + envelope);
  // `rfind` from position 0 is a prefix test, so key order and spacing count: `{"ok": false` would
  // not match.
  if (!m) FUZZ_CHECK(envelope.rfind("{\"ok\":false,", 0) == 0, "a malformed message accepted");
  // A true result from `check_operation` means refusal here. A granted operation may succeed or
  // fail, so its envelope is not held to either.
  if (m && m->kind == BridgeKind::Operation &&
      check_operation(page_permissions(kAppOrigin), {kMainWindow, kAppOrigin}, m->name))
    FUZZ_CHECK(envelope.rfind("{\"ok\":false,", 0) == 0, "a refused operation ran: " + m->name);
  return 0;
}
