#pragma once
// Verification of an install folder against its manifest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-engine/engine.h"
#include "morvane-engine/error.h"
#include "quillet-core/formats.h"

namespace morvane {

struct VerifyReport {
  std::vector<std::string> damaged;  // manifest paths, in manifest order
  std::uint64_t checked = 0;         // files of the manifest, all examined

  bool operator==(const VerifyReport&) const = default;
};

// Reads every file of the manifest on 4 worker threads and brings the install
// state into line with what it found (good files recorded afresh, damaged ones
// dropped, a ready install marked broken). Never changes a game file. Blocks
// until every file has been read; clears the cancel flag when it starts.
CmdResult<VerifyReport> verify_installation(const Engine& engine,
                                            const quillet::Manifest& manifest);

struct VerifiedFile {
  std::string path;
  std::optional<quillet::FileState> state;  // none: damaged
};

// One file of the manifest below the engine's root, read in 1 MiB pieces and hashed;
// safe to call from several threads at once.
VerifiedFile verify_file(const Engine& engine, const quillet::FileEntry& entry);

}  // namespace morvane
