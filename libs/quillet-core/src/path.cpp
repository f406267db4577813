/*
 * Decides whether a relative path is acceptable and, when it is not, says why in a short Russian
 * phrase. The checks are chained functions that return a static string for the first rule broken,
 * or null: whole-path rules, then characters, then components, then the reserved names. The
 * exported function turns that string into a bad-path error with the path quoted, so control
 * characters show as escapes.
 */
#include "quillet-core/path.h"

#include <array>
#include <string>

#include "quillet-core/text.h"

namespace quillet {

namespace {

constexpr std::size_t kMaxPathBytes = 1024;

// Names that Windows opens as devices whatever the folder or extension.
constexpr std::array<std::string_view, 30> kDeviceNames = {
    "con",  "prn",  "aux",  "nul",  "conin$", "conout$", "com1", "com2", "com3", "com4",
    "com5", "com6", "com7", "com8", "com9",   "com¹",    "com²", "com³", "lpt1", "lpt2",
    "lpt3", "lpt4", "lpt5", "lpt6", "lpt7",   "lpt8",    "lpt9", "lpt¹", "lpt²", "lpt³",
};

// Folds A to Z alone, so the bytes of multi-byte UTF-8 characters must be identical, as for the
// superscript digits in the device table.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The reason a single character makes the path unusable, or null.
const char* character_reason(unsigned char c) {
  switch (c) {
    case '"':
    case '*':
    case '<':
    case '>':
    case '?':
    case '|':
      return "запрещённый символ";
    case ':':
      return "двоеточие (диск или ADS)";
    case '\\':
      return "обратный слэш";
    default:
      return c < 0x20 || c == 0x7F ? "управляющий символ" : nullptr;
  }
}

const char* component_reason(std::string_view comp) {
  if (comp == "." || comp == "..") return "компонент . или ..";
  if (comp.empty()) return "пустой компонент";
  // Windows strips these endings, so "a." and "a" would name one file.
  if (comp.back() == '.' || comp.back() == ' ') return "компонент оканчивается точкой или пробелом";
  // The stem ends at the first dot: "nul.tar.gz" gives "nul" and is refused, "null.txt" gives
  // "null" and passes.
  std::string_view stem = comp.substr(0, comp.find('.'));
  for (std::string_view dev : kDeviceNames)
    if (iequals_ascii(stem, dev)) return "имя устройства";
  return nullptr;
}

const char* path_reason(std::string_view path) {
  if (path.empty()) return "пустой путь";
  if (path.size() > kMaxPathBytes) return "слишком длинный";
  if (path.front() == '/') return "абсолютный путь";
  // Every character is looked at before any component.
  for (char c : path)
    if (const char* r = character_reason(static_cast<unsigned char>(c))) return r;
  for (std::size_t start = 0;;) {
    std::size_t slash = path.find('/', start);
    std::string_view comp =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // A trailing slash leaves an empty last component: "a/" yields "a", then "", and is refused.
    if (const char* r = component_reason(comp)) return r;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The first component alone is compared, so the same name deeper in the path passes.
  if (iequals_ascii(path.substr(0, path.find('/')), ".morvane")) return "служебная папка .morvane";
  constexpr std::string_view kSuffix = ".morvane-new";
  if (path.size() >= kSuffix.size() &&
      iequals_ascii(path.substr(path.size() - kSuffix.size()), kSuffix))
    return "служебный суффикс";
  return nullptr;
}

}  // namespace

CoreResult<void> validate_rel_path(std::string_view path) {
  if (const char* reason = path_reason(path))
    return fail(CoreError::bad_path(debug_quoted(path) + ": " + reason));
  return {};
}

}  // namespace quillet
