/*
 * Answers Windows questions about links, paths and read-only files from the values and callbacks
 * handed in, so it makes no Win32 call itself.
 */
#include "win_rules.h"

#include "morvane-engine/fsutil.h"
#include "morvane-engine/process.h"

namespace morvane::sys {

bool windows_is_link(std::uint32_t attributes, std::uint32_t reparse_tag) {
  constexpr std::uint32_t kNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate
  // The tag counts only while the reparse attribute is set, so a stray tag on an ordinary file
  // does not make it a link.
  return (attributes & kWinAttrReparsePoint) != 0 && (reparse_tag & kNameSurrogate) != 0;
}

std::string windows_long_path(std::string_view text,
                              const std::optional<std::string>& current_dir) {
  std::optional<std::string> plain;
  if (current_dir) plain = windows_plain_path<char>(*current_dir);
  return extended_length_path(text, plain);
}

std::uint32_t retry_without_read_only(const ReadOnlyOps& ops) {
  const std::uint32_t first = ops.attempt();
  if (first != kWinErrorAccessDenied) return first;
  const std::optional<std::uint32_t> attributes = ops.attributes();
  // If the attribute cannot be read or cleared, the caller still gets the error of the change
  // itself, not of this helper step.
  if (!attributes || (*attributes & kWinAttrReadOnly) == 0) return first;
  if (!ops.set_attributes(*attributes & ~kWinAttrReadOnly)) return first;
  const std::uint32_t second = ops.attempt();
  if (second != 0) (void)ops.set_attributes(*attributes);
  return second;
}

std::vector<std::string> windows_folder_prefixes(std::string_view long_path,
                                                 const std::optional<std::string>& final_path) {
  std::vector<std::string> out{windows_folder_prefix(long_path)};
  if (final_path) {
    std::string resolved = windows_folder_prefix(*final_path);
    if (resolved != out.front()) out.push_back(std::move(resolved));
  }
  return out;
}

}  // namespace morvane::sys
