// The relative-path rule on hostile text. A path it accepts must stay under the
// install root however it is joined: by POSIX lexical normalisation, and by the
// way Windows reads a path ("\" a separator too, trailing dots and blanks of a
// component dropped, ":" a drive or stream).

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quillet-core/path.h"

namespace {

// The components left after Windows has read `path` below a root, or false
// when it would leave the root or name a drive or stream. A component of dots
// and blanks only that starts with ".." is taken for the parent, to be safe.
bool windows_components(std::string_view path, std::vector<std::string_view>& out) {
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) return false;
  for (std::string_view comp : fuzz::split(path, "/\\")) {
    if (comp.find(':') != std::string_view::npos) return false;
    std::string_view kept = comp;
    while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.remove_suffix(1);
    if (!kept.empty()) {
      out.push_back(kept);
    } else if (comp.substr(0, 2) == "..") {
      if (out.empty()) return false;
      out.pop_back();
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = fuzz::as_text(data, size);
  auto verdict = quillet::validate_rel_path(path);
  if (!verdict) {
    FUZZ_CHECK(verdict.error().kind() == quillet::CoreErrorKind::BadPath, verdict.error().debug());
    FUZZ_CHECK(!verdict.error().display().empty(), "an error without a text");
    return 0;
  }
  const std::string p(path);

  FUZZ_CHECK(p.front() != '/', "absolute path accepted: " + p);
  FUZZ_CHECK(p.find('\\') == std::string::npos, "backslash accepted: " + p);
  FUZZ_CHECK(p.find(':') == std::string::npos, "drive or stream accepted: " + p);
  FUZZ_CHECK(p.find('\0') == std::string::npos, "NUL accepted");
  for (std::string_view comp : fuzz::split(p, "/"))
    FUZZ_CHECK(!comp.empty() && comp != "." && comp != "..", "bad component accepted: " + p);

  const std::filesystem::path root("/install/root");
  const std::filesystem::path joined = (root / p).lexically_normal();
  const std::filesystem::path rel = joined.lexically_relative(root);
  FUZZ_CHECK(!rel.empty() && rel != "." && *rel.begin() != "..",
             "joined and normalised, the path leaves the root: " + p);

  std::vector<std::string_view> comps;
  FUZZ_CHECK(windows_components(p, comps), "read the Windows way, the path leaves the root: " + p);
  FUZZ_CHECK(!comps.empty(), "read the Windows way, the path names the root itself: " + p);
  return 0;
}
