#pragma once
// The boundary between the launcher and the desktop shell that hosts the page.
// Everything the launcher asks of the shell is here; the real shell (a web view
// window) and the fake one of the tests both implement it, and no launcher code
// knows which one runs.
//
// Threading: `App` and `Runtime` may be used from any thread (the main thread of
// the event loop, runtime workers, the blocking pool, the game watcher). The
// callbacks of the folder picker and of the message dialog run on a thread of
// the shell's choosing; they must not block it for long.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-engine/error.h"
#include "quillet-core/result.h"

namespace morvane::launcher {

class AppState;
class UpdateService;  // the self-update service, defined with the self-update commands

// A failure of the shell itself, as its own text.
using ShellStatus = quillet::Result<void, std::string>;

// ---- one command call ----

// How a call was answered: with the command's JSON value, with its CmdError, or
// with the shell's own plain-text refusal (unknown command, bad argument).
struct Reply {
  enum class Kind { Value, Error, Rejected };
  Kind kind = Kind::Value;
  std::string json;  // Value: the result; Error: the CmdError object
  std::string text;  // Rejected: the shell's text
  CmdError error;    // Error

  static Reply value(std::string json);
  static Reply failure(CmdError error);
  static Reply rejected(std::string text);
};

// Answers one call exactly once: the first answer is delivered, later ones are
// dropped (and say so by returning false). Copies share the one answer.
class Responder {
 public:
  using Deliver = std::function<void(Reply)>;
  explicit Responder(Deliver deliver);

  bool resolve(std::string json);  // the command's result as JSON text ("null" for none)
  bool reject(CmdError error);
  bool reject_text(std::string text);
  bool answer(Reply reply);
  // A command's result: its JSON value, or its CmdError.
  bool answer(CmdResult<std::string> result);
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct CommandCall {
  std::string name;
  std::string args;  // one JSON object, as text
  Responder responder;
};

// The shell's own refusal texts, shared by every shell so the page sees one wording.
std::string command_not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view arg, std::string_view command,
                              std::string_view reason);

// ---- the asynchronous runtime ----

using Task = std::function<void(std::stop_token)>;

// A spawned task. Dropping the handle neither stops nor waits for the task.
class TaskHandle {
 public:
  struct State;
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Asks the task to stop: its stop token reports it, and sleep_for wakes.
  void request_stop();
  bool finished() const;
  // Blocks until the task has ended. Not from the task itself.
  void join();

 private:
  std::shared_ptr<State> state_;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  // An asynchronous command or background task.
  virtual TaskHandle spawn(Task task) = 0;
  // Work that blocks its thread for long (file hashing, a blocking engine call).
  virtual TaskHandle spawn_blocking(Task task) = 0;
  // Runs blocking work on the calling runtime thread, keeping the runtime responsive.
  virtual void block_in_place(const std::function<void()>& work) = 0;
};

// Sleeps for `d` unless a stop is requested first. False when stopped.
bool sleep_for(std::stop_token stop, std::chrono::milliseconds d);

// ---- windows and dialogs ----

inline constexpr std::string_view kMainWindow = "main";

enum class WindowOp { Minimize, Unminimize, Focus, Close };

struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  enum class Buttons { Ok, OkCancel, YesNo };
  std::string title;
  std::string text;
  Kind kind = Kind::Info;
  Buttons buttons = Buttons::Ok;
};

// ---- the running application, as commands and tasks see it ----

class App {
 public:
  virtual ~App() = default;

  // The one managed state.
  virtual AppState& state() = 0;
  virtual Runtime& runtime() = 0;
  // The launcher's version as the shell configuration gives it ("0.3.2").
  virtual std::string package_version() const = 0;
  // The registered self-update service; null when none was registered.
  virtual std::shared_ptr<UpdateService> update_service() = 0;

  // Sends an event with a JSON payload to every window.
  virtual ShellStatus emit(std::string_view event, std::string payload_json) = 0;
  virtual ShellStatus window(std::string_view label, WindowOp op) = 0;
  // The native folder picker; `done` gets the chosen folder, or none on cancel.
  virtual void pick_folder(std::function<void(std::optional<std::string>)> done) = 0;
  // `done` gets true for OK or Yes.
  virtual void message_dialog(MessageDialog dialog, std::function<void(bool)> done) = 0;
};

// ---- building and running the shell ----

// The set-up hook runs once on the main thread when the event loop has started.
using SetupHook = std::function<ShellStatus(App&)>;
// Handles one command call; false when the name is no command (the shell then
// refuses the call with command_not_found_text).
using CommandHandler = std::function<bool(App&, CommandCall&)>;

// What the shell is given before it starts.
struct AppBuilder {
  bool dialog_service = false;
  std::shared_ptr<UpdateService> update_service;
  std::shared_ptr<AppState> state;
  SetupHook setup;
  CommandHandler handler;

  AppBuilder& register_dialog_service() {
    dialog_service = true;
    return *this;
  }
  AppBuilder& register_update_service(std::shared_ptr<UpdateService> service) {
    update_service = std::move(service);
    return *this;
  }
  AppBuilder& manage(std::shared_ptr<AppState> s) {
    state = std::move(s);
    return *this;
  }
  AppBuilder& setup_hook(SetupHook hook) {
    setup = std::move(hook);
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler h) {
    handler = std::move(h);
    return *this;
  }
};

// The shell's generated configuration. A shell extends it with what it needs
// (window, content security policy, permissions, assets).
struct ShellConfig {
  std::string package_name;
  std::string version;
  virtual ~ShellConfig() = default;
};

// One desktop shell implementation.
class ShellPlatform {
 public:
  virtual ~ShellPlatform() = default;
  // Named in the start-up failure message.
  virtual std::string name() const = 0;
  // Builds the configuration; run on a thread of its own with a large stack.
  virtual quillet::Result<std::unique_ptr<ShellConfig>, std::string> generate_config() = 0;
  // Runs the event loop on the calling (main) thread. Gives an error when the
  // shell cannot start; otherwise it ends the process itself when the loop
  // ends (a fake may come back with success).
  virtual ShellStatus run(AppBuilder builder, std::unique_ptr<ShellConfig> config) = 0;
};

}  // namespace morvane::launcher
