/*
 * Maps a request path to a packed asset. The path is trimmed and percent-decoded, then a fixed
 * list of candidates is tried until the store yields a body. HTML results also get a content
 * security policy built from their script hashes.
 */
#include "morvane-shell/resolver.h"

#include "morvane-engine/log.h"
#include "morvane-shell/policy.h"

namespace morvane::launcher {
namespace {

constexpr std::string_view kLogTarget = "morvane_shell::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void note_fallback(std::string_view asked, std::string_view tried) {
  if (log::enabled(log::Level::Debug))
    log::write(log::Level::Debug, kLogTarget,
               fmt::format("{} not in the store, trying {}", asked, tried));
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the percent sign. %41 becomes 4*16+1 = 65, the letter A; an
    // incomplete or non-hex sequence is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<ResolvedAsset> resolve_asset(const AssetStore& store, std::string_view request_path) {
  std::string_view p = request_path;
  // Done before decoding, so an encoded slash at the end is kept.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For docs/ the order is /docs, /docs.html, /docs/index.html, /index.html. The last one makes
  // unknown paths show the start page.
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    const std::string& c = candidates[i];
    if (i > 0) note_fallback(candidates[i - 1], c);
    std::optional<std::string> body = store.lookup(c);
    // An entry that fails to decode counts as missing too, and the next candidate is tried.
    if (!body) continue;
    ResolvedAsset out;
    out.path = c;
    out.mime = std::string(store.mime(c).value_or("application/octet-stream"));
    out.body = std::move(*body);
    // The hashes belong to the candidate found, not to the path asked for.
    if (ends_with(c, ".html")) out.policy = page_policy(store.policy_hashes(c));
    return out;
  }
  return std::nullopt;
}

}  // namespace morvane::launcher
