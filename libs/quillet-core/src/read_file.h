#pragma once
// A file opened for reading only, shared with other programs for reading,
// writing and deleting. Platform code in read_file_<platform>.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "quillet-core/result.h"

namespace quillet::detail {

class ReadFile {
 public:
  ReadFile() = default;
  ~ReadFile();
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;

  std::error_code open(const std::filesystem::path& path);
  // Bytes read, 0 at the end of the file.
  Result<std::size_t, std::error_code> read(void* buf, std::size_t n);

 private:
  std::intptr_t handle_ = -1;
};

}  // namespace quillet::detail
