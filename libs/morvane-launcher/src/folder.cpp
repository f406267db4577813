#include "morvane-launcher/folder.h"

#include "morvane-engine/fsutil.h"
#include "morvane-engine/sys.h"

namespace morvane::launcher {

namespace {

// The text of the first failing step, none when the folder took a file.
std::optional<std::string> write_test(const std::filesystem::path& dir) {
  if (auto ec = sys::create_dirs(dir)) return io_error(ec).message;
  if (auto ec = sys::write_file_synced(dir / kWriteProbeName, "x")) return io_error(ec).message;
  if (auto ec = sys::remove_file_below(dir, kWriteProbeName)) return io_error(ec).message;
  return std::nullopt;
}

}  // namespace

FolderCheck check_folder_at(std::string_view path, std::uint64_t size,
                            const FreeSpace& free_space) {
  const std::filesystem::path dir = long_path(path);
  FolderCheck out;
  out.path = std::string(path);
  out.error = write_test(dir);
  out.writable = !out.error;
  out.free = free_space(dir);
  out.required = required_space(size);
  out.enough_space = enough_space(out.free, out.required);
  out.non_ascii = has_non_ascii(path);
  out.suggestion = folder_suggestion();
  out.existing_install = state_exists(dir);
  return out;
}

}  // namespace morvane::launcher
