#pragma once
// Handle ownership and call paths for the Windows platform files.

#include <windows.h>

#include <filesystem>
#include <string>

#include "win_rules.h"

namespace morvane::sys::detail {

// Closes a handle on every path out of a function.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The text every Win32 call of these files gets for a path (windows_call_path).
inline std::wstring call_path(const std::filesystem::path& p) {
  return windows_call_path<wchar_t>(p.native());
}

}  // namespace morvane::sys::detail
