/*
 * Signed channel and manifest files are downloaded here together with their signatures, checked by
 * the core library and kept on disk for later runs. Fetching a channel asks the service first and
 * turns to the cached copy only when the service cannot be reached. Loading a manifest goes the
 * other way, since the accepted channel already names the digest it must have. Cached bytes pass
 * the same acceptance check as downloaded ones, so a damaged cache entry counts as a missing one.
 */
#include "morvane-engine/fetch.h"

#include <thread>

#include <fmt/format.h>

#include "morvane-engine/fsutil.h"
#include "morvane-engine/log.h"
#include "morvane-engine/sys.h"
#include "quillet-core/accept.h"
#include "quillet-core/text.h"

namespace morvane {

namespace fs = std::filesystem;

namespace {

constexpr int kChannelAttempts = 3;
constexpr std::chrono::milliseconds kChannelRetryWait(2000);

// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  return quillet::u32_to_utf8(quillet::utf8_to_u32(bytes));
}

// The file as text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8(const fs::path& p) {
  auto bytes = sys::read_file(p);
  if (!bytes) return std::nullopt;
  // Decoding replaces invalid sequences, so text that comes back changed was not UTF-8. A genuine
  // U+FFFD in the file survives the round trip.
  if (utf8_lossy(*bytes) != *bytes) return std::nullopt;
  return std::move(bytes).value();
}

fs::path with_sig(const fs::path& p) {
  fs::path out = p;
  out += ".sig";
  return out;
}

fs::path cached_manifest_path(const Engine& engine, std::string_view version) {
  return manifests_dir(engine.root) / utf8_path(fmt::format("{}.json", version));
}

struct Downloaded {
  std::string bytes;
  std::string sig_text;
};

// Body and signature come from two separate requests, and nothing is checked here: the caller must
// pass both to an accept function before using or storing them.
CmdResult<Downloaded> download_signed(const Engine& engine, const std::string& reference) {
  Downloaded d;
  d.bytes = QTRY(http_get_bytes(engine, reference));
  d.sig_text = utf8_lossy(QTRY(http_get_bytes(engine, fmt::format("{}.sig", reference))));
  return d;
}

bool is_code(const CmdError& e, std::initializer_list<std::string_view> codes) {
  for (auto c : codes)
    if (e.code == c) return true;
  return false;
}

}  // namespace

// Each kind of failure gives an empty result, so the caller can report the network error that sent
// it here instead of a cache problem.
std::optional<quillet::Channel> load_cached_channel(const Engine& engine, std::uint64_t seen_seq) {
  const fs::path path = cached_channel_path(engine.root, engine.config.channel);
  auto bytes = sys::read_file(path);
  if (!bytes) return std::nullopt;
  auto sig = read_utf8(with_sig(path));
  if (!sig) return std::nullopt;
  auto channel =
      quillet::accept_channel(*bytes, *sig, engine.config.keys, engine.config.channel, seen_seq);
  if (!channel) return std::nullopt;
  return std::move(channel).value();
}

CmdResult<FetchedChannel> fetch_channel(const Engine& engine, const Clock& clock) {
  // Read once, so that all attempts and the cached copy are held to the same sequence floor.
  const std::uint64_t seen = state_seen_seq(engine.root);
  const std::string& name = engine.config.channel;
  const std::string reference = fmt::format("channels/{}.json", name);

  auto attempt = [&]() -> CmdResult<quillet::Channel> {
    Downloaded d = QTRY(download_signed(engine, reference));
    auto channel = quillet::accept_channel(d.bytes, d.sig_text, engine.config.keys, name, seen);
    // Returning before the writes below keeps a rejected download from replacing a good cached
    // pair.
    if (!channel) return quillet::fail(core_error(channel.error()));
    const fs::path path = cached_channel_path(engine.root, name);
    // The cache only stands in when the service cannot be reached; a failed write
    // must not fail a fetch that succeeded.
    (void)write_atomic(path, d.bytes);
    (void)write_atomic(with_sig(path), d.sig_text);
    return std::move(channel).value();
  };

  for (int n = 1;; ++n) {
    if (n > 1) clock.sleep(kChannelRetryWait);
    auto channel = attempt();
    if (channel) return FetchedChannel{std::move(channel).value(), false};
    CmdError e = std::move(channel).error();
    // A publication between the two requests can pair a new body with an old signature, which a
    // later attempt may cure. Failures 1 and 2 wait and go round again; failure 3 is returned.
    if (is_code(e, {code::sig, code::json})) {
      if (n >= kChannelAttempts) return quillet::fail(std::move(e));
      log::warn(log::kInstall, "канал: {}, повтор через 2 с", e.display());
      continue;
    }
    // An unreachable service is not retried: the cache is tried at once, and the true in the
    // result marks the channel as coming from it. Without a usable cached copy the network error
    // itself is returned below.
    if (is_code(e, {code::net, code::http, code::timeout})) {
      log::warn(log::kInstall, "канал недоступен: {}", e.display());
      if (auto cached = load_cached_channel(engine, seen))
        return FetchedChannel{std::move(*cached), true};
    }
    return quillet::fail(std::move(e));
  }
}

CmdResult<quillet::Manifest> load_version_manifest(const Engine& engine,
                                                   const quillet::Channel& channel) {
  const fs::path path = cached_manifest_path(engine, channel.version);
  const fs::path sig_path = with_sig(path);
  const auto& keys = engine.config.keys;

  // A missing, unreadable or rejected pair falls through to the download, which then overwrites
  // it.
  if (auto bytes = sys::read_file(path)) {
    if (auto sig = read_utf8(sig_path)) {
      auto cached =
          quillet::accept_manifest(*bytes, *sig, keys, channel.manifest_sha256, channel.version);
      if (cached) return std::move(cached).value();
    }
  }

  Downloaded d = QTRY(download_signed(engine, channel.manifest));
  auto manifest =
      quillet::accept_manifest(d.bytes, d.sig_text, keys, channel.manifest_sha256, channel.version);
  if (!manifest) return quillet::fail(core_error(manifest.error()));
  // Unlike the channel cache, a failed write here fails the call. If the run ends between the two
  // writes, the pair left behind is checked again at the next load before it is used.
  QTRY_VOID(write_atomic(path, d.bytes));
  QTRY_VOID(write_atomic(sig_path, d.sig_text));
  return std::move(manifest).value();
}

}  // namespace morvane
