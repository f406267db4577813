/*
 * Takes one message from the page to its answer. The text is parsed, the caller is checked against
 * the grant, and the message then goes either to a built-in window operation or to the
 * application's command handler. Failures along the way are answered with a refusal envelope. The
 * listener table is the shared state: the page changes it through listen and unlisten, and
 * emitting threads read it through has_listener.
 */
#include "morvane-shell/page_bridge.h"

#include <fmt/format.h>

namespace morvane::launcher {

std::string envelope_of(const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::Value:
      return answer_value(reply.json);
    case Reply::Kind::Error:
      return answer_error(reply.json);
    case Reply::Kind::Rejected:
      break;
  }
  return answer_refusal(reply.text);
}

void PageBridge::handle(App& app, PageOps& ops, const Caller& caller, std::string_view text,
                        AnswerFn answer) {
  auto message = read_bridge_message(text);
  if (!message) return answer(answer_refusal(message.error()));
  const BridgeMessage& m = *message;
  if (m.kind == BridgeKind::Operation) {
    if (auto refused = check_operation(grant_, caller, m.name))
      return answer(answer_refusal(*refused));
    return operation(ops, m, answer);
  }
  if (auto refused = check_command_caller(grant_, caller, m.name))
    return answer(answer_refusal(*refused));
  // The answer moves into the responder, so from here on a reply has to go through call.responder.
  // Replies are wrapped into an envelope on the way out.
  CommandCall call{m.name, m.args,
                   Responder([answer = std::move(answer)](Reply r) { answer(envelope_of(r)); })};
  if (!handler_(app, call)) call.responder.reject_text(command_not_found_text(m.name));
}

void PageBridge::operation(PageOps& ops, const BridgeMessage& m, AnswerFn& answer) {
  if (m.name == op::minimize) {
    ops.minimize();
    return answer(answer_value("null"));
  }
  if (m.name == op::close) {
    // Answered before closing, because closing the window can end the process and the answer with
    // it.
    answer(answer_value("null"));
    return ops.close();
  }
  if (m.name == op::start_dragging) {
    if (!ops.start_dragging()) return answer(answer_refusal("no mouse button press to drag from"));
    return answer(answer_value("null"));
  }
  if (m.name == op::listen || m.name == op::unlisten) {
    const bool unlisten = m.name == op::unlisten;
    auto args = read_listen_args(m.args, unlisten);
    if (!args) return answer(answer_refusal(args.error()));
    // Guards listeners_ and next_id_, since has_listener may be called from another thread.
    std::lock_guard lock(mu_);
    if (unlisten) {
      auto it = listeners_.find(args->event);
      if (it != listeners_.end()) {
        it->second.erase(args->id);
        // Empty sets are removed because has_listener tests just for the event's key. Removing an
        // unknown id is no error and is answered with null too.
        if (it->second.empty()) listeners_.erase(it);
      }
      return answer(answer_value("null"));
    }
    // One counter serves all events, so an id is not reused under another event name.
    const std::uint64_t id = next_id_++;
    listeners_[args->event].insert(id);
    return answer(answer_value(std::to_string(id)));
  }
  if (m.name == op::message) {
    auto args = read_dialog_args(m.args);
    if (!args) return answer(answer_refusal(args.error()));
    if (!args->confirm) {
      // An alert answers at once; the box stays until the player closes it.
      answer(answer_value("null"));
      return ops.show_message(*args, [](bool) {});
    }
    // Here the answer waits for the player: it moves into the callback and is sent when the box
    // closes.
    return ops.show_message(*args, [answer = std::move(answer)](bool ok) {
      answer(answer_value(ok ? "true" : "false"));
    });
  }
  // Granted but not known here: a grant and this table out of step.
  answer(answer_refusal(fmt::format("{} not allowed", m.name)));
}

bool PageBridge::has_listener(std::string_view event) const {
  std::lock_guard lock(mu_);
  return listeners_.find(event) != listeners_.end();
}

}  // namespace morvane::launcher
