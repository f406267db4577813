#pragma once
// Preserve masks: the files of an install folder that belong to the player.
//
// The glob language: "*" is any run of characters and "?" one character,
// neither crossing "/"; "**" as a whole component is any number of whole
// folders (as a last component: everything below, not the folder itself);
// "[a-z]", "[!a-z]" and "[^a-z]" are classes, which never match "/" either;
// "{a,b}" are alternatives (not nested; empty ones are dropped). "\" stands
// for "/", there is no escape character, and letters match without regard to
// case by the full Unicode lower-case mapping. Every other character matches
// itself.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillet-core/error.h"

namespace quillet {

namespace detail {
class Glob;
}

class PatternSet {
 public:
  // The empty set: matches nothing.
  PatternSet();
  ~PatternSet();
  PatternSet(const PatternSet&);
  PatternSet(PatternSet&&) noexcept;
  PatternSet& operator=(const PatternSet&);
  PatternSet& operator=(PatternSet&&) noexcept;

  // Compiles the masks in order, each trimmed of Unicode white space; blank
  // ones are skipped. The first mask that does not compile gives Other with
  // "маска <mask>: <why>". A mask with "/" is matched against the whole path,
  // any other against the file name alone.
  [[nodiscard]] static CoreResult<PatternSet> create(std::span<const std::string> masks);

  // Whether a relative path ("/" between components) is preserved.
  bool is_match(std::string_view rel_path) const;

 private:
  std::vector<detail::Glob> name_set_;
  std::vector<detail::Glob> path_set_;
};

}  // namespace quillet
