#pragma once
// The engine context: everything an engine operation runs on. Built once from the
// launcher's settings, then shared read-only (only its Progress block changes) by
// reference count between the launcher's cache and the running operations.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvane-engine/error.h"
#include "morvane-engine/net.h"
#include "morvane-engine/progress.h"
#include "morvane-engine/url.h"
#include "quillet-core/keys.h"

namespace morvane {

struct EngineConfig {
  std::string base_url;                       // checked by Engine::create
  std::string channel;                        // such as "test"
  std::string install_dir;                    // as the player chose it
  std::vector<quillet::PublicKeyEntry> keys;  // trusted for channel files and manifests
  std::optional<std::string> auth_token;      // bearer token; the launcher never sets one
  std::uint64_t download_concurrency = 4;
  std::uint64_t speed_limit = 0;  // bytes per second, 0 = none

  // With the built-in key list, no token, 4 downloads at once and no speed limit. A
  // built-in key list that does not parse ends the program.
  static EngineConfig create(std::string_view base_url, std::string_view channel,
                             std::string_view install_dir);
};

// The key list text compiled into the program.
std::string_view builtin_key_list();
// The keys of a built-in key list text. One that does not parse ends the program with
// the list's file name and the error's debug form.
std::vector<quillet::PublicKeyEntry> parse_builtin_keys(std::string_view text);

// A channel name becomes part of URLs and of file names: 1 to 64 ASCII letters, digits,
// "_", "-" and ".", beginning with a letter or digit.
bool is_safe_channel_name(std::string_view name);

class Engine;
using EngineRef = std::shared_ptr<const Engine>;

class Engine {
 public:
  // Checks the base URL, builds the client, checks the channel name and takes the install
  // folder in its long form. Reads and writes nothing, sends nothing.
  static CmdResult<EngineRef> create(EngineConfig config);

  const EngineConfig config;
  const Url base;                    // ends in "/"
  const std::filesystem::path root;  // long form of the install folder
  const HttpClient client;
  const std::shared_ptr<Progress> progress;

  // `reference` resolved against `base`; "E_URL" with the parser's text on failure.
  CmdResult<Url> url(std::string_view reference) const;
  // A GET of `url`, with the bearer token when the config has one.
  HttpRequest get(const Url& url) const;

 private:
  Engine(EngineConfig config, Url base, std::filesystem::path root, HttpClient client);
};

// Generous bound for a channel file, manifest or signature held in memory.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

// The whole body of a GET of `reference` (resolved by Engine::url). A status outside
// 200-299 is "E_HTTP" "<url>: HTTP <status>", without reading the body; a body longer
// than `max_bytes` is "E_HTTP" too; transport failures go through net_error.
CmdResult<std::string> http_get_bytes(const Engine& engine, std::string_view reference,
                                      std::size_t max_bytes = kMaxDocumentBytes);

}  // namespace morvane
