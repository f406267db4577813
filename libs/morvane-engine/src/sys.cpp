// The parts of the platform types that are the same on every platform; what
// touches the system is in the *_linux.cpp and *_windows.cpp files.

#include <utility>

#include "morvane-engine/process.h"
#include "morvane-engine/sys.h"

namespace morvane::sys {

// ---- files ----

InputFile::~InputFile() {
  close();
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  close();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

// ---- processes ----

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), native_(std::exchange(other.native_, 0)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, 0);
    native_ = std::exchange(other.native_, 0);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

}  // namespace morvane::sys
