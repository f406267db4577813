#pragma once
// Rules of the Windows platform files that need no Win32 call, kept here so that
// they are tested on every platform. Path rules work on the text of any character
// type: the Windows files pass UTF-16 as it is, since a file name with an unpaired
// surrogate must not pass through UTF-8 on its way to a call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::sys {

// Numbers of the Win32 headers, for the rules below.
inline constexpr std::uint32_t kWinErrorAccessDenied = 5;     // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kWinAttrReadOnly = 0x1;        // FILE_ATTRIBUTE_READONLY
inline constexpr std::uint32_t kWinAttrReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr std::size_t kWinMaxPath = 260;               // MAX_PATH, with its NUL

namespace win_detail {

template <class C>
bool is_sep(C c) {
  return c == '\\' || c == '/';
}

template <class C>
bool is_letter(C c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <class C>
bool starts_with_ascii(std::basic_string_view<C> s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (s[i] != static_cast<C>(prefix[i])) return false;
  return true;
}

// Length of the volume root of `p` without a separator after it: "\\?\C:",
// "\\?\UNC\server\share", "\\?\Volume{…}", "C:", "\\server\share"; 0 when `p`
// has none (a relative path, or a share without its name).
template <class C>
std::size_t root_length(std::basic_string_view<C> p) {
  auto end_of_piece = [&](std::size_t from) {
    std::size_t i = from;
    while (i < p.size() && !is_sep(p[i])) ++i;
    return i;
  };
  auto share_end = [&](std::size_t server) -> std::size_t {
    const std::size_t server_end = end_of_piece(server);
    if (server_end == server || server_end >= p.size()) return 0;
    const std::size_t share = server_end + 1;
    const std::size_t end = end_of_piece(share);
    return end == share ? 0 : end;
  };
  if (starts_with_ascii(p, "\\\\?\\UNC\\")) return share_end(8);
  if (starts_with_ascii(p, "\\\\?\\")) {
    if (p.size() >= 6 && is_letter(p[4]) && p[5] == ':') return 6;
    const std::size_t end = end_of_piece(4);
    return end == 4 ? 0 : end;
  }
  if (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') return 2;
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) return share_end(2);
  return 0;
}

}  // namespace win_detail

// The text handed to a Win32 call for `path`: a bare drive ("\\?\C:" or "C:")
// gets its separator, since without one it names the volume device (or the
// drive's current folder), not the root folder.
template <class C>
std::basic_string<C> windows_call_path(std::basic_string_view<C> path) {
  std::basic_string<C> out(path);
  const bool bare_drive = (out.size() == 6 && win_detail::starts_with_ascii(path, "\\\\?\\") &&
                           win_detail::is_letter(out[4]) && out[5] == ':') ||
                          (out.size() == 2 && win_detail::is_letter(out[0]) && out[1] == ':');
  if (bare_drive) out.push_back(static_cast<C>('\\'));
  return out;
}

// The folder above `path`, with the separator a call needs when it is the
// volume root; none for the root itself and for a path without a root. The
// library's own parent walk reads "\\?\C:" → "\\?" → "\", which names the
// current drive: a missing drive must give no answer, not that one's.
template <class C>
std::optional<std::basic_string<C>> windows_parent_dir(std::basic_string_view<C> path) {
  const std::size_t root = win_detail::root_length(path);
  if (root == 0) return std::nullopt;
  std::size_t end = path.size();
  while (end > root && win_detail::is_sep(path[end - 1])) --end;
  if (end <= root) return std::nullopt;
  std::size_t sep = end;
  while (sep > root && !win_detail::is_sep(path[sep - 1])) --sep;
  // `sep` is just after the last separator; drop it and any run before it.
  while (sep > root && win_detail::is_sep(path[sep - 1])) --sep;
  std::basic_string<C> out(path.substr(0, sep));
  if (sep == root) out.push_back(static_cast<C>('\\'));
  return out;
}

// `path` without the extended-length prefix: "\\?\C:\x" → "C:\x",
// "\\?\UNC\server\share" → "\\server\share"; other text as it is.
template <class C>
std::basic_string<C> windows_plain_path(std::basic_string_view<C> path) {
  if (win_detail::starts_with_ascii(path, "\\\\?\\UNC\\")) {
    std::basic_string<C> out(2, static_cast<C>('\\'));
    out.append(path.substr(8));
    return out;
  }
  if (win_detail::starts_with_ascii(path, "\\\\?\\")) return std::basic_string<C>(path.substr(4));
  return std::basic_string<C>(path);
}

// long_path on Windows: the extended-length form of `text`, a relative one joined
// onto the current folder with that folder's own "\\?\" taken off first (a
// process started in a "\\?\" folder reports it so, and joined as it is the
// result would be "\\?\UNC\?\C:\...").
std::string windows_long_path(std::string_view text, const std::optional<std::string>& current_dir);

// The current folder handed to CreateProcessW, which refuses one of MAX_PATH
// characters or more whatever its prefix, and whose child would otherwise see
// "\\?\" in its own current folder: the plain form with a trailing separator
// while it fits, else the short form (8.3 names, where the volume has them)
// the same way; none when neither fits.
template <class C>
std::optional<std::basic_string<C>> windows_process_dir(
    std::basic_string_view<C> long_form, const std::optional<std::basic_string<C>>& short_form) {
  auto fitted = [](std::basic_string_view<C> p) -> std::optional<std::basic_string<C>> {
    std::basic_string<C> out = windows_plain_path(p);
    if (out.empty() || !win_detail::is_sep(out.back())) out.push_back(static_cast<C>('\\'));
    if (out.size() >= kWinMaxPath) return std::nullopt;
    return out;
  };
  if (auto plain = fitted(long_form)) return plain;
  if (short_form) return fitted(*short_form);
  return std::nullopt;
}

// Symbolic links and junctions name another place (their reparse tag is a name
// surrogate); other reparse points (deduplicated or cloud files) are ordinary
// entries.
bool windows_is_link(std::uint32_t attributes, std::uint32_t reparse_tag);

// What a change that a read-only file refuses does to the world, so the rule is
// tested without one.
struct ReadOnlyOps {
  std::function<std::uint32_t()> attempt;                    // a Windows error number; 0 on success
  std::function<std::optional<std::uint32_t>()> attributes;  // of the file in the way
  std::function<bool(std::uint32_t)> set_attributes;
};

// Runs the change; when it is refused with access denied and the file carries the
// read-only attribute (a rename over it, its deletion), clears that attribute and
// runs it once more, restoring the attribute when it fails again. Any other
// access denied stays what it is, a file held by another program among them.
std::uint32_t retry_without_read_only(const ReadOnlyOps& ops);

// The prefixes of the folder for windows_image_in_folder: that of its
// extended-length form as written and, when it differs, that of its final
// path, since Windows reports image paths with junctions, symbolic links,
// SUBST drives and 8.3 names resolved.
std::vector<std::string> windows_folder_prefixes(std::string_view long_path,
                                                 const std::optional<std::string>& final_path);

}  // namespace morvane::sys
