#pragma once
// The platform layer: everything that differs between Windows and Linux sits
// behind these declarations, implemented in sys_windows.cpp and sys_linux.cpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace morvane::sys {

// Code ("E_...") of an error number of std::system_category() on this platform.
const char* system_error_code(int number);

}  // namespace morvane::sys
