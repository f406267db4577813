#pragma once
// Chunk download into the chunk cache.
//
// The downloads of one call are transfers on one libcurl multi handle, driven by the
// calling thread, at most max(download_concurrency, 1) at once. Each resumes its
// ".part" file with a range request, is retried with growing pauses, and is proven
// with decode_chunk before it is moved into the cache. One RateLimiter holds the speed
// limit for all of them together. A transfer waiting for its back-off or speed-limit
// pause takes no part in the loop until its time, so the others go on meanwhile.
//
// The checks of finished chunks run on a few worker threads, so that they overlap the
// transfers; everything else, file writes and log lines included, happens on the
// calling thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "morvane-engine/clock.h"
#include "morvane-engine/engine.h"
#include "morvane-engine/error.h"
#include "morvane-engine/net.h"
#include "quillet-core/formats.h"

namespace morvane {

struct DownloadTotals {
  std::uint64_t chunks = 0;  // chunks in the list
  std::uint64_t bytes = 0;   // bytes received by the final attempt of each

  bool operator==(const DownloadTotals&) const = default;
};

// The partial file of a chunk: its cache path with the extension "part".
std::filesystem::path chunk_part_path(const std::filesystem::path& root, std::string_view hash);
// The chunk's reference on the content service: "chunks/<first two of h>/<h>".
std::string chunk_reference(std::string_view hash);

// Downloads every chunk of `chunks` (each hash once) into the chunk cache of the
// engine's root, which must exist. `max_chunk` is the manifest's chunking.max. Adds the
// bytes of existing ".part" files and every byte received to the progress `done`; never
// changes the stage, the total or the item. Every chunk runs to its own end; the error
// returned is that of the download that failed first.
CmdResult<DownloadTotals> download_missing_chunks(const Engine& engine,
                                                  std::span<const quillet::ChunkRef> chunks,
                                                  std::uint32_t max_chunk);
CmdResult<DownloadTotals> download_missing_chunks(const Engine& engine,
                                                  std::span<const quillet::ChunkRef> chunks,
                                                  std::uint32_t max_chunk, const Clock& clock);

// One chunk, up to 6 attempts. Gives the bytes received in the final attempt (0 when the
// ".part" file was complete already).
CmdResult<std::uint64_t> download_chunk(const Engine& engine, const quillet::ChunkRef& chunk,
                                        RateLimiter& limiter, std::uint32_t max_chunk);
CmdResult<std::uint64_t> download_chunk(const Engine& engine, const quillet::ChunkRef& chunk,
                                        RateLimiter& limiter, std::uint32_t max_chunk,
                                        const Clock& clock);

}  // namespace morvane
