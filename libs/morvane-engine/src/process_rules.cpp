#include <string>

#include "morvane-engine/process.h"
#include "quillet-core/text.h"

namespace morvane::sys {

namespace {

constexpr std::string_view kGameName = "varga_field";

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Process paths on a share start with "\\server"; the extended-length form of
// the same folder starts with "\\?\UNC\server". Both become "\\server".
std::string windows_plain_path(std::string_view p) {
  // The UNC form is tested first because it also starts with the shorter "\\?\" prefix, which
  // would leave "UNC\server" behind.
  if (starts_with(p, "\\\\?\\UNC\\")) return "\\\\" + std::string(p.substr(8));
  if (starts_with(p, "\\\\?\\")) return std::string(p.substr(4));
  return std::string(p);
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `i`, advancing `i`; a malformed sequence gives U+FFFD and
// skips its longest valid-looking prefix (at least one byte).
char32_t next_utf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int len;
  char32_t c;
  // These bounds apply to the first continuation byte only. Raising lo after E0 or F0 refuses
  // overlong forms, and lowering hi after F4 keeps the result at or below U+10FFFF. Example: E2 82
  // AC starts with c = 2, then gives 0x82, then 0x20AC.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < len; ++k) {
    if (i >= s.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(s[i]);
    // The offending byte is not consumed, so the next call reads it as a possible start byte.
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (b & 0x3F);
    ++i;
  }
  return c;
}

}  // namespace

bool is_game_process_name(std::string_view name) {
  return starts_with(quillet::lower_full(name), kGameName);
}

bool is_steam_process_name(std::string_view name) {
  constexpr std::string_view kSteam = "steam.exe";
  if (name.size() != kSteam.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (ascii_lower(name[i]) != kSteam[i]) return false;
  return true;
}

// Keeps the order of `entries`. A process whose path cannot be read is left out, even when its
// name matches.
std::vector<std::uint32_t> select_game_processes(
    const std::vector<ProcessEntry>& entries,
    const std::function<std::optional<std::string>(std::uint32_t)>& image_path,
    const std::function<bool(std::string_view)>& in_folder) {
  std::vector<std::uint32_t> out;
  for (const auto& e : entries) {
    // The name test first: opening a process costs more than comparing a name.
    if (!is_game_process_name(e.name)) continue;
    auto path = image_path(e.pid);
    if (path && in_folder(*path)) out.push_back(e.pid);
  }
  return out;
}

// The single closing backslash makes the match stop at a folder boundary: "\\?\C:\Games\Varga"
// becomes "c:\games\varga\", which does not match "c:\games\varga2\x.exe".
std::string windows_folder_prefix(std::string_view long_path) {
  std::string p = quillet::lower_full(windows_plain_path(long_path));
  while (!p.empty() && p.back() == '\\') p.pop_back();
  p.push_back('\\');
  return p;
}

bool windows_image_in_folder(std::string_view image_path, std::string_view prefix) {
  return starts_with(quillet::lower_full(windows_plain_path(image_path)), prefix);
}

// Case is kept, unlike in the Windows prefix. The root "/" is stripped to nothing and then gets
// its slash back.
std::string posix_folder_prefix(std::string_view resolved) {
  std::string p(resolved);
  while (!p.empty() && p.back() == '/') p.pop_back();
  p.push_back('/');
  return p;
}

// One key holding exactly 1 is enough; a value that cannot be read just moves on to the next key.
bool vc_runtime_installed(const DwordSource& source) {
  for (auto key : {kVcRuntimeKey, kVcRuntimeKeyWow}) {
    auto v = source(key, kVcRuntimeValue);
    if (v && *v == 1) return true;
  }
  return false;
}

std::string windows_quoted(std::string_view arg) {
  // Backslashes are literal except in a run that ends at a quotation mark
  // (ours, or one escaped from the argument): such a run is doubled.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windows_quote_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  return windows_quoted(arg);
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  // The program name is read up to the next quotation mark, with no escapes.
  std::string out = "\"";
  out.append(program);
  out.push_back('"');
  for (const auto& a : args) {
    out.push_back(' ');
    out.append(windows_quote_arg(a));
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate counts only with a low one right after it: D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = U+1F600. An unpaired half becomes U+FFFD.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    append_utf8(out, c);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = next_utf8(s, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace morvane::sys
