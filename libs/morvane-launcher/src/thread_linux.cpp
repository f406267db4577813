/*
 * Runs `work` on a new pthread with the given stack size and waits for it to end, which keeps the
 * borrowed `work` alive while the thread uses it.
 */
#include <pthread.h>

#include "morvane-launcher/entry.h"

namespace morvane::launcher {

namespace {

void* thread_main(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

std::error_code run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                         const std::function<void()>& work) {
  pthread_attr_t attr;
  // pthread calls return their error number instead of setting errno, so `rc` goes straight into
  // the error_code.
  if (int rc = ::pthread_attr_init(&attr)) return {rc, std::system_category()};
  // A size below the system's minimum is refused here, and then no thread is created.
  int rc = ::pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0)
    rc = ::pthread_create(&thread, &attr, thread_main, const_cast<std::function<void()>*>(&work));
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return {rc, std::system_category()};
  // Linux keeps 15 bytes of a thread's name.
  std::string short_name = std::string(name).substr(0, 15);
  (void)::pthread_setname_np(thread, short_name.c_str());
  ::pthread_join(thread, nullptr);
  return {};
}

}  // namespace morvane::launcher
