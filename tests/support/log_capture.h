#pragma once
// Collects the log records written while it lives, for tests that check what
// was logged (and, as important, what never was).

#include <mutex>
#include <string>
#include <vector>

#include "morvane-engine/log.h"

namespace testing_support {

class LogCapture {
 public:
  struct Record {
    morvane::log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture() {
    previous_ = morvane::log::set_sink(
        [this](morvane::log::Level l, std::string_view t, std::string_view m) {
          std::lock_guard lock(mutex_);
          records_.push_back({l, std::string(t), std::string(m)});
        });
  }
  ~LogCapture() { morvane::log::set_sink(previous_); }

  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Number of records at `level` whose message contains `needle`.
  std::size_t count(morvane::log::Level level, std::string_view needle) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : records_)
      if (r.level == level && r.message.find(needle) != std::string::npos) ++n;
    return n;
  }
  // Whether any record anywhere contains `needle`.
  bool contains(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : records_)
      if (r.message.find(needle) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  morvane::log::Sink previous_;
};

}  // namespace testing_support
