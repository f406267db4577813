/*
 * Gives each task a std::thread of its own and keeps an entry for it until the thread is joined.
 * One mutex guards the entries and the running count. A finishing thread marks its handle done,
 * then its entry reapable, and a later spawn or wait_idle joins and erases it.
 */
#include "morvane-launcher/thread_runtime.h"

#include "task_state.h"

namespace morvane::launcher {

ThreadRuntime::~ThreadRuntime() {
  {
    std::lock_guard lock(mu_);
    for (auto& e : tasks_) e.state->stop.request_stop();
  }
  // Waits without holding mu_, which finishing threads need. A task that ignores its stop request
  // holds up destruction.
  wait_idle();
  std::lock_guard lock(mu_);
  for (auto& e : tasks_)
    if (e.thread.joinable()) e.thread.join();
  tasks_.clear();
}

TaskHandle ThreadRuntime::spawn(Task task) {
  auto state = std::make_shared<TaskHandle::State>();
  std::lock_guard lock(mu_);
  reap_finished_locked();
  auto it = tasks_.insert(tasks_.end(), Entry{state, {}});
  ++running_;
  // Started under mu_: the new thread needs that lock to become reapable, so it->thread is
  // assigned before a reaper can see it.
  it->thread = std::thread([this, it, state, task = std::move(task)] {
    task(state->stop.get_token());
    state->mark_done();
    // Past this point the thread takes no lock, so a reaper may join it.
    std::lock_guard lock(mu_);
    it->reapable = true;
    --running_;
    idle_cv_.notify_all();
  });
  return TaskHandle(state);
}

TaskHandle ThreadRuntime::spawn_blocking(Task task) {
  return spawn(std::move(task));
}

void ThreadRuntime::block_in_place(const std::function<void()>& work) {
  // Runs in place, since a task blocks no thread but its own.
  work();
}

void ThreadRuntime::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [&] { return running_ == 0; });
  reap_finished_locked();
}

void ThreadRuntime::reap_finished_locked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!it->reapable) {
      ++it;
      continue;
    }
    if (it->thread.joinable()) it->thread.join();
    it = tasks_.erase(it);
  }
}

}  // namespace morvane::launcher
