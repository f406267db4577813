/*
 * Compares a manifest with the recorded file states and sorts the work into entries to keep,
 * entries to assemble and recorded paths to delete. Keep and assemble hold indexes into
 * manifest.files, so a plan belongs with the manifest it was made from. Preserve masks shield
 * recorded files from deletion, not from being assembled.
 */
#include "quillet-core/plan.h"

#include <unordered_set>

#include "quillet-core/text.h"

namespace quillet {

std::uint64_t Plan::bytes(const Manifest& manifest) const {
  std::uint64_t sum = 0;
  for (std::size_t i : assemble) sum += manifest.files[i].size;
  return sum;
}

Plan make_plan(const Manifest& manifest, const std::map<std::string, FileState>& recorded,
               const PatternSet& preserve) {
  Plan plan;
  std::unordered_set<std::string> listed;
  for (std::size_t i = 0; i < manifest.files.size(); ++i) {
    const FileEntry& f = manifest.files[i];
    listed.insert(lower_full(f.path));
    // The lookup is exact: a listed file recorded in another letter case is assembled again, yet
    // not deleted below.
    auto it = recorded.find(f.path);
    bool installed =
        it != recorded.end() && it->second.sha256 == f.sha256 && it->second.size == f.size;
    (installed ? plan.keep : plan.assemble).push_back(i);
  }
  for (const auto& [path, state] : recorded) {
    // A file the manifest still lists, perhaps in another letter case, stays.
    if (listed.count(lower_full(path)) || preserve.is_match(path)) continue;
    plan.to_delete.push_back(path);
  }
  return plan;
}

}  // namespace quillet
