#pragma once
// The install plan: which files of a manifest are already installed, which
// must be assembled, and which recorded files no longer belong to the version.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quillet-core/formats.h"
#include "quillet-core/pattern.h"

namespace quillet {

struct Plan {
  std::vector<std::size_t> keep;       // indices into Manifest::files, ascending
  std::vector<std::size_t> assemble;   // every other index, ascending
  std::vector<std::string> to_delete;  // recorded paths, in the map's order

  // Sum of the sizes of the files to assemble, of the manifest the plan was made from.
  std::uint64_t bytes(const Manifest& manifest) const;
};

// `preserve` is the compiled `manifest.preserve`. It is taken compiled so that
// a mask that fails to compile stops the caller instead of protecting nothing.
// Only recorded paths are ever deleted; files the state never recorded are
// left alone.
Plan make_plan(const Manifest& manifest, const std::map<std::string, FileState>& recorded,
               const PatternSet& preserve);

}  // namespace quillet
