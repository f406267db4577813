/*
 * Runs `work` on a new Win32 thread and waits for it to end, so the borrowed `work` outlives its
 * use.
 */
#include <windows.h>

#include "morvane-launcher/entry.h"

namespace morvane::launcher {

namespace {

DWORD WINAPI thread_main(LPVOID arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

}  // namespace

std::error_code run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                         const std::function<void()>& work) {
  // The flag makes stack_bytes the reserved size; without it the number would set the initially
  // committed size.
  HANDLE h =
      ::CreateThread(nullptr, stack_bytes, thread_main, const_cast<std::function<void()>*>(&work),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == nullptr) return {static_cast<int>(::GetLastError()), std::system_category()};
  ::WaitForSingleObject(h, INFINITE);
  ::CloseHandle(h);
  return {};
}

}  // namespace morvane::launcher
