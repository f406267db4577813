#pragma once
// The folder offered instead of a proposed install folder whose path is not plain ASCII;
// one per platform (folder_windows.cpp, folder_linux.cpp).

#include <string>

namespace morvane::launcher {

std::string folder_suggestion();

}  // namespace morvane::launcher
