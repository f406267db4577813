// The Windows extended-length path form, worked out on text alone so that the
// rule is the same, and tested, on every platform.

#include <string>
#include <vector>

#include "morvane-engine/fsutil.h"

namespace morvane {

namespace {

bool is_sep(char c) {
  return c == '\\' || c == '/';
}
bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool has_drive(std::string_view t) {
  return t.size() >= 2 && is_letter(t[0]) && t[1] == ':';
}

bool is_absolute(std::string_view t) {
  if (has_drive(t)) return t.size() >= 3 && is_sep(t[2]);
  return t.size() >= 2 && is_sep(t[0]) && is_sep(t[1]);
}

// The drive ("C:") or the server and share ("\\nas\share") that begins `dir`.
std::string_view prefix_of(std::string_view dir) {
  if (has_drive(dir)) return dir.substr(0, 2);
  if (dir.size() >= 2 && is_sep(dir[0]) && is_sep(dir[1])) {
    std::size_t server_end = dir.find_first_of("\\/", 2);
    if (server_end == std::string_view::npos) return dir;
    std::size_t share_end = dir.find_first_of("\\/", server_end + 1);
    return dir.substr(0, share_end == std::string_view::npos ? dir.size() : share_end);
  }
  return {};
}

// Joins a relative path onto a folder the way Windows path joining does.
std::string join_windows(std::string_view dir, std::string_view rel) {
  if (has_drive(rel)) return std::string(rel);  // "D:x" names its own drive
  if (!rel.empty() && is_sep(rel[0])) return std::string(prefix_of(dir)) + std::string(rel);
  std::string out(dir);
  if (!out.empty() && !is_sep(out.back())) out.push_back('\\');
  out.append(rel);
  return out;
}

}  // namespace

std::string extended_length_path(std::string_view text,
                                 const std::optional<std::string>& current_dir) {
  constexpr std::string_view kVerbatim = "\\\\?\\";
  if (text.substr(0, kVerbatim.size()) == kVerbatim) return std::string(text);

  std::string t =
      (!is_absolute(text) && current_dir) ? join_windows(*current_dir, text) : std::string(text);
  for (char& c : t)
    if (c == '/') c = '\\';

  std::string_view rest = t;
  const bool unc = rest.substr(0, 2) == "\\\\";
  if (unc) rest.remove_prefix(2);

  std::vector<std::string_view> pieces;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\\');
    const std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // The first piece (the drive, or the server) is never removed.
      if (pieces.size() >= 2) pieces.pop_back();
      continue;
    }
    pieces.push_back(piece);
  }

  std::string out(unc ? "\\\\?\\UNC\\" : "\\\\?\\");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(pieces[i]);
  }
  return out;
}

}  // namespace morvane
