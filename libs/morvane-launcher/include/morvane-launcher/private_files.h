#pragma once
// The launcher's own folders and files (settings, sign-in, logs). On Linux they
// are the user's alone: folders 0700, files 0600. Windows keeps the defaults of
// the user's local data folder.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace morvane::launcher {

// Creates the folder and its missing ancestors.
std::error_code create_private_dirs(const std::filesystem::path& dir);
// Creates or truncates the file, writes all bytes and flushes them to the disk.
std::error_code write_private_file(const std::filesystem::path& file, std::string_view bytes);

// A file opened for appending, created when missing. Other programs may read,
// write and delete it while it is open. Not for two threads at once.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { close(); }
  AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  AppendFile& operator=(AppendFile&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  std::error_code open(const std::filesystem::path& path);
  bool is_open() const { return handle_ != -1; }
  // Writes all of `bytes` at the end of the file, without a buffer of its own.
  std::error_code write(std::string_view bytes);
  void close();

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace morvane::launcher
