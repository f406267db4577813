// Semantic Versioning 2.0.0: strict parsing and precedence.

#include <optional>
#include <string_view>
#include <vector>

#include "morvane-engine/status.h"

namespace morvane {

namespace {

// The views point into the parsed text, so a Version must not outlive it.
struct Version {
  std::string_view major, minor, patch;  // digits, no leading zero
  std::vector<std::string_view> pre;     // empty: a release
  std::optional<std::string_view> build;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

bool valid_number(std::string_view s) {
  return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0');
}

bool valid_ident(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ident_char(c)) return false;
  return true;
}

// Empty pieces are kept, so "1..2" gives three and an empty text gives one; the validity checks
// then refuse them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

// The build part is cut off first because it may contain hyphens: in "1.0.0+a-b" there is no
// pre-release. After that the first hyphen starts the pre-release, which may hold more of them.
std::optional<Version> parse(std::string_view s) {
  Version v;
  if (auto plus = s.find('+'); plus != std::string_view::npos) {
    std::string_view build = s.substr(plus + 1);
    for (auto id : split_dots(build))
      if (!valid_ident(id)) return std::nullopt;
    v.build = build;
    s = s.substr(0, plus);
  }
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    v.pre = split_dots(s.substr(dash + 1));
    // A purely numeric identifier may not have a leading zero: "01" is refused, "01a" is accepted.
    for (auto id : v.pre)
      if (!valid_ident(id) || (all_digits(id) && !valid_number(id))) return std::nullopt;
    s = s.substr(0, dash);
  }
  auto core = split_dots(s);
  if (core.size() != 3) return std::nullopt;
  for (auto n : core)
    if (!valid_number(n)) return std::nullopt;
  v.major = core[0];
  v.minor = core[1];
  v.patch = core[2];
  return v;
}

// Numbers without leading zeros compare by length first, so any size works.
int compare_numbers(std::string_view a, std::string_view b) {
  // "9" sorts before "10" by length; equal lengths compare correctly as text.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

int compare_ident(std::string_view a, std::string_view b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) return compare_numbers(a, b);
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Example order: 1.0.0-alpha, 1.0.0-alpha.1, 1.0.0-beta, 1.0.0. When all shared identifiers are
// equal, the longer pre-release is the later one.
int compare(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (int c = compare_numbers(x, y)) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (int c = compare_ident(a.pre[i], b.pre[i])) return c;
  if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
  // Build text only breaks a tie: 1.0.0 sorts before 1.0.0+1, and two builds compare as plain
  // text, so "+10" comes before "+9".
  if (a.build.has_value() != b.build.has_value()) return a.build ? 1 : -1;
  if (a.build) {
    int c = a.build->compare(*b.build);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return 0;
}

}  // namespace

// False when either text does not parse, so false in both directions does not mean that the
// versions are equal.
bool version_less(std::string_view a, std::string_view b) {
  auto va = parse(a);
  auto vb = parse(b);
  return va && vb && compare(*va, *vb) < 0;
}

bool is_semver(std::string_view text) {
  return parse(text).has_value();
}

}  // namespace morvane
