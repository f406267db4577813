#pragma once
// The page's one way to the native side: the messages the bridge script sends,
// and the answers it gets back. Every message is outside input.
//
// A message is a JSON object {"kind":"command"|"operation","name":...,"args":...}
// whose "args" is the JSON text of an object (the bridge stringifies it), so the
// arguments reach the dispatcher as the exact text the page sent.
// An answer is {"ok":true,"value":V} or {"ok":false,"error":E}, E being a
// command's CmdError object or the shell's own refusal as a plain string.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillet-core/result.h"

namespace morvane::launcher {

enum class BridgeKind { Command, Operation };

struct BridgeMessage {
  BridgeKind kind = BridgeKind::Command;
  std::string name;  // never empty
  std::string args;  // the JSON text of an object
};

// The message, or the shell's refusal text.
quillet::Result<BridgeMessage, std::string> read_bridge_message(std::string_view text);

// Arguments of the shell operations the page may call.
struct ListenArgs {
  std::string event;
  std::uint64_t id = 0;  // unlisten only
};
quillet::Result<ListenArgs, std::string> read_listen_args(std::string_view args, bool with_id);

enum class DialogKind { Info, Warning, Error };
struct DialogArgs {
  std::string text;
  std::string title;
  DialogKind kind = DialogKind::Info;
  bool confirm = false;  // OK and Cancel, answering true only for OK
};
quillet::Result<DialogArgs, std::string> read_dialog_args(std::string_view args);

// Answer envelopes; `value` and `error_json` are JSON texts from our own writer.
std::string answer_value(std::string_view value);
std::string answer_error(std::string_view error_json);
std::string answer_refusal(std::string_view text);

// The script injected at document start in every page of the window.
std::string_view bridge_script();

}  // namespace morvane::launcher
