#pragma once
// A desktop shell for tests: commands are called the way the page calls them,
// events and window calls are recorded, and the folder picker and message
// dialogs answer from a script. Tasks run on real threads (ThreadRuntime).

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvane-launcher/app_state.h"
#include "morvane-launcher/commands.h"
#include "morvane-launcher/shell.h"
#include "morvane-launcher/thread_runtime.h"

namespace testing_support {

using namespace std::chrono_literals;

class FakeApp final : public morvane::launcher::App {
 public:
  using Reply = morvane::launcher::Reply;
  using WindowOp = morvane::launcher::WindowOp;

  struct Event {
    std::string name;
    std::string payload;
    std::chrono::steady_clock::time_point at;  // when it was emitted
  };
  struct WindowCall {
    std::string label;
    WindowOp op;
    bool operator==(const WindowCall&) const = default;
  };

  explicit FakeApp(std::shared_ptr<morvane::launcher::AppState> state,
                   morvane::launcher::CommandHandler handler = morvane::launcher::invoke_handler)
      : state_(std::move(state)), handler_(std::move(handler)) {}
  // Stops and waits for every task still running before anything else goes.
  ~FakeApp() override = default;

  // ---- the page's side ----

  // Calls a command as the page does and waits for its answer; none when no
  // answer came within `deadline`.
  std::optional<Reply> call(std::string name, std::string args = "{}",
                            std::chrono::milliseconds deadline = 20s) {
    auto reply = call_async(std::move(name), std::move(args));
    if (reply.wait_for(deadline) != std::future_status::ready) return std::nullopt;
    return reply.get();
  }
  // The same without waiting. The future is ready once the command answered.
  std::future<Reply> call_async(std::string name, std::string args = "{}") {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    morvane::launcher::CommandCall c{
        name, std::move(args),
        morvane::launcher::Responder([promise](Reply r) { promise->set_value(std::move(r)); })};
    if (!handler_(*this, c))
      c.responder.reject_text(morvane::launcher::command_not_found_text(name));
    return future;
  }

  // Waits for the `index`-th event (0-based) of that name; its payload.
  std::optional<std::string> wait_event(std::string_view name, std::size_t index = 0,
                                        std::chrono::milliseconds deadline = 20s) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, deadline, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_)
        if (e.name == name && seen++ == index) {
          found = e.payload;
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::size_t event_count(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  std::vector<WindowCall> window_calls() const {
    std::lock_guard lock(mu_);
    return window_calls_;
  }
  std::vector<morvane::launcher::MessageDialog> dialogs() const {
    std::lock_guard lock(mu_);
    return dialogs_;
  }

  // ---- scripting ----

  // The folder picker's next answers in order; none is a cancel. An empty
  // script cancels.
  void script_picker(std::optional<std::string> answer) {
    std::lock_guard lock(mu_);
    picker_.push_back(std::move(answer));
  }
  // The message dialogs' next answers; an empty script answers false.
  void script_dialog(bool answer) {
    std::lock_guard lock(mu_);
    dialog_answers_.push_back(answer);
  }
  // Makes every later emit fail with `text` (none: emits succeed again).
  void fail_emits(std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    emit_failure_ = std::move(text);
  }
  void set_package_version(std::string v) { version_ = std::move(v); }
  void set_update_service(std::shared_ptr<morvane::launcher::UpdateService> s) {
    update_ = std::move(s);
  }
  morvane::launcher::ThreadRuntime& thread_runtime() { return runtime_; }

  // ---- App ----

  morvane::launcher::AppState& state() override { return *state_; }
  morvane::launcher::Runtime& runtime() override { return runtime_; }
  std::string package_version() const override { return version_; }
  std::shared_ptr<morvane::launcher::UpdateService> update_service() override { return update_; }

  morvane::launcher::ShellStatus emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu_);
    if (emit_failure_) return quillet::fail(*emit_failure_);
    events_.push_back({std::string(event), std::move(payload), std::chrono::steady_clock::now()});
    cv_.notify_all();
    return {};
  }
  morvane::launcher::ShellStatus window(std::string_view label, WindowOp op) override {
    std::lock_guard lock(mu_);
    window_calls_.push_back({std::string(label), op});
    cv_.notify_all();
    return {};
  }
  void pick_folder(std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> answer;
    {
      std::lock_guard lock(mu_);
      if (!picker_.empty()) {
        answer = std::move(picker_.front());
        picker_.pop_front();
      }
    }
    done(std::move(answer));
  }
  void message_dialog(morvane::launcher::MessageDialog dialog,
                      std::function<void(bool)> done) override {
    bool answer = false;
    {
      std::lock_guard lock(mu_);
      dialogs_.push_back(std::move(dialog));
      if (!dialog_answers_.empty()) {
        answer = dialog_answers_.front();
        dialog_answers_.pop_front();
      }
    }
    done(answer);
  }

 private:
  std::shared_ptr<morvane::launcher::AppState> state_;
  morvane::launcher::CommandHandler handler_;
  std::string version_ = "0.3.2";
  std::shared_ptr<morvane::launcher::UpdateService> update_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<WindowCall> window_calls_;
  std::vector<morvane::launcher::MessageDialog> dialogs_;
  std::deque<std::optional<std::string>> picker_;
  std::deque<bool> dialog_answers_;
  std::optional<std::string> emit_failure_;

  // Last, so it goes first: its tasks use everything above.
  morvane::launcher::ThreadRuntime runtime_;
};

// A shell platform for the start-up path: keeps what it was given, runs the
// set-up hook once on a FakeApp, and comes back (a real shell never does).
class FakeShell final : public morvane::launcher::ShellPlatform {
 public:
  std::optional<std::string> config_failure;  // generate_config fails with it
  std::optional<std::string> run_failure;     // run fails with it, before the set-up hook
  std::string config_version = "0.3.2";

  std::string name() const override { return "fake-shell"; }

  quillet::Result<std::unique_ptr<morvane::launcher::ShellConfig>, std::string> generate_config()
      override {
    if (config_failure) return quillet::fail(*config_failure);
    auto c = std::make_unique<morvane::launcher::ShellConfig>();
    c->package_name = "MorvaneLauncher";
    c->version = config_version;
    return std::unique_ptr<morvane::launcher::ShellConfig>(std::move(c));
  }

  morvane::launcher::ShellStatus run(
      morvane::launcher::AppBuilder builder,
      std::unique_ptr<morvane::launcher::ShellConfig> config) override {
    if (run_failure) return quillet::fail(*run_failure);
    dialog_service = builder.dialog_service;
    update_service = builder.update_service;
    app = std::make_unique<FakeApp>(builder.state, builder.handler);
    app->set_package_version(config->version);
    app->set_update_service(builder.update_service);
    if (builder.setup) setup_result = builder.setup(*app);
    return {};
  }

  // What run was given.
  bool dialog_service = false;
  std::shared_ptr<morvane::launcher::UpdateService> update_service;
  std::unique_ptr<FakeApp> app;
  std::optional<morvane::launcher::ShellStatus> setup_result;
};

}  // namespace testing_support
