/*
 * Carries command answers back to the caller and lets it stop or await running tasks. A Responder
 * turns results into a Reply and hands the first one to its deliver function; later ones are
 * dropped. TaskHandle works on a shared task state guarded by a mutex, and an empty handle counts
 * as finished.
 */
#include "morvane-launcher/shell.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "task_state.h"

namespace morvane::launcher {

Reply Reply::value(std::string json) {
  Reply r;
  r.kind = Kind::Value;
  r.json = std::move(json);
  return r;
}

Reply Reply::failure(CmdError error) {
  Reply r;
  r.kind = Kind::Error;
  // Must come before the move below, which leaves error without its contents.
  r.json = error.to_value();
  r.error = std::move(error);
  return r;
}

Reply Reply::rejected(std::string text) {
  Reply r;
  r.kind = Kind::Rejected;
  r.text = std::move(text);
  return r;
}

// Held through a shared_ptr, so copies of a Responder share a single answered flag.
struct Responder::Shared {
  Deliver deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : shared_(std::make_shared<Shared>()) {
  shared_->deliver = std::move(deliver);
}

bool Responder::answer(Reply reply) {
  // The exchange lets exactly one caller see false, even when several threads answer at once, so
  // deliver runs at most once.
  if (shared_->answered.exchange(true)) return false;
  // Without a deliver function the reply is dropped, yet the command still counts as answered.
  if (shared_->deliver) shared_->deliver(std::move(reply));
  return true;
}

bool Responder::answer(CmdResult<std::string> result) {
  if (result.ok()) return answer(Reply::value(std::move(result).value()));
  return answer(Reply::failure(std::move(result).error()));
}

bool Responder::resolve(std::string json) {
  return answer(Reply::value(std::move(json)));
}
bool Responder::reject(CmdError error) {
  return answer(Reply::failure(std::move(error)));
}
bool Responder::reject_text(std::string text) {
  return answer(Reply::rejected(std::move(text)));
}
bool Responder::answered() const {
  return shared_->answered.load();
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("command {} not found", command);
}

std::string invalid_args_text(std::string_view arg, std::string_view command,
                              std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", arg, command, reason);
}

void TaskHandle::request_stop() {
  if (state_) state_->stop.request_stop();
}

bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mu);
  return state_->done;
}

void TaskHandle::join() {
  if (!state_) return;
  std::unique_lock lock(state_->mu);
  // Checks done before waiting, so a task that has already ended returns at once and a spurious
  // wakeup does no harm.
  state_->cv.wait(lock, [&] { return state_->done; });
}

bool sleep_for(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The condition is never true, so only the timeout or a stop request ends the wait. The result
  // is true when no stop was requested.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace morvane::launcher
